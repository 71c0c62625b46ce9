/*
 * Picks a compression from a path's ending and applies it to pieces of text. PieceCompressor
 * creates its encoder once, and compress then reuses it for every piece.
 */
#include "output/piece_compression.h"

namespace orvandel {

ResultCompression result_compression_of(std::string_view path) {
    // A name that is only the ending names no compression.
    if (path.size() > 3 && path.ends_with(".gz")) return ResultCompression::gzip;
    if (path.size() > 4 && path.ends_with(".zst")) return ResultCompression::zstd;
    return ResultCompression::none;
}

bool result_compression_available(ResultCompression compression) {
    switch (compression) {
        case ResultCompression::none: return true;
        case ResultCompression::gzip: return gzip_output_available();
        case ResultCompression::zstd: return zstd_output_available();
    }
    // Reached only by a value outside the enumerators.
    return false;
}

const char* result_compression_name(ResultCompression compression) {
    // The value none also yields "gzip", so ask only for a compressed kind.
    return compression == ResultCompression::zstd ? "zstd" : "gzip";
}

PieceCompressor::PieceCompressor(ResultCompression compression) : compression_(compression) {
    if (compression == ResultCompression::gzip) gzip_ = std::make_unique<GzipMemberEncoder>();
    if (compression == ResultCompression::zstd) zstd_ = std::make_unique<ZstdFrameEncoder>();
}

bool PieceCompressor::compress(std::string& text) {
    // At most one encoder exists; with neither, the text is left untouched and counts as success.
    if (gzip_) return gzip_->encode(text);
    if (zstd_) return zstd_->encode(text);
    return true;
}

}  // namespace orvandel
