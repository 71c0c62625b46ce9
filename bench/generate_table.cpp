// Writes a synthetic gene presence/absence table shaped like a bacterial
// pangenome: genomes fall into clades; genes are core (nearly everywhere),
// clade-specific, shell modules of co-occurring genes, or rare cloud genes.
//
//   orvandel_generate GENES GENOMES SEED [--crlf] [--tree FILE] > table.tsv
//
// --tree writes the genomes' clades as a Newick tree to FILE: one
// multifurcation per clade under a multifurcating root, no lengths.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: orvandel_generate GENES GENOMES SEED [--crlf]\n");
        return 2;
    }
    const long genes = std::strtol(argv[1], nullptr, 10);
    const long genomes = std::strtol(argv[2], nullptr, 10);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    bool crlf = false;
    const char* tree_path = nullptr;
    for (int a = 4; a < argc; ++a) {
        if (std::string(argv[a]) == "--crlf") crlf = true;
        if (std::string(argv[a]) == "--tree" && a + 1 < argc) tree_path = argv[++a];
    }
    const char* eol = crlf ? "\r\n" : "\n";
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    const long clades = std::max(2L, genomes / 40);
    std::vector<long> clade_of(genomes);
    for (long g = 0; g < genomes; ++g) clade_of[g] = static_cast<long>(random() % clades);

    if (tree_path != nullptr) {
        std::string newick = "(";
        bool first_clade = true;
        for (long c = 0; c < clades; ++c) {
            std::string members;
            for (long g = 0; g < genomes; ++g)
                if (clade_of[g] == c) members += (members.empty() ? "" : ",") + ("genome_" + std::to_string(g + 1));
            if (members.empty()) continue;
            newick += (first_clade ? "(" : ",(") + members + ")";
            first_clade = false;
        }
        newick += ");\n";
        std::FILE* tree = std::fopen(tree_path, "w");
        if (tree == nullptr || std::fwrite(newick.data(), 1, newick.size(), tree) != newick.size() ||
            std::fclose(tree) != 0)
            return 1;
    }

    // Shell modules: each has a presence pattern over genomes, partly
    // following the clades.
    const long modules = std::max(4L, genes / 60);
    std::vector<std::vector<char>> module_pattern(modules, std::vector<char>(genomes));
    for (auto& pattern : module_pattern) {
        std::vector<double> clade_rate(clades);
        for (double& rate : clade_rate) rate = unit(random) < 0.5 ? unit(random) * 0.2 : 0.5 + unit(random) * 0.5;
        for (long g = 0; g < genomes; ++g) pattern[g] = unit(random) < clade_rate[clade_of[g]];
    }

    std::string line = "Gene";
    for (long g = 0; g < genomes; ++g) line += "\tgenome_" + std::to_string(g + 1);
    line += eol;
    std::fwrite(line.data(), 1, line.size(), stdout);

    std::vector<char> row(genomes);
    for (long n = 0; n < genes; ++n) {
        const double kind = unit(random);
        if (kind < 0.25) {  // core
            const double loss = unit(random) * 0.03;
            for (long g = 0; g < genomes; ++g) row[g] = unit(random) >= loss;
        } else if (kind < 0.35) {  // clade-specific
            const long clade = static_cast<long>(random() % clades);
            for (long g = 0; g < genomes; ++g)
                row[g] = clade_of[g] == clade ? unit(random) < 0.95 : unit(random) < 0.005;
        } else if (kind < 0.65) {  // shell module member
            const auto& pattern = module_pattern[random() % modules];
            const double noise = unit(random) * 0.15;
            for (long g = 0; g < genomes; ++g) row[g] = unit(random) < noise ? !pattern[g] : pattern[g];
        } else {  // cloud
            const double rate = 1.5 / static_cast<double>(genomes) + unit(random) * 0.02;
            for (long g = 0; g < genomes; ++g) row[g] = unit(random) < rate;
            row[random() % genomes] = 1;
        }
        line = "group_" + std::to_string(n + 1);
        for (long g = 0; g < genomes; ++g) {
            line += '\t';
            line += row[g] ? '1' : '0';
        }
        line += eol;
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
