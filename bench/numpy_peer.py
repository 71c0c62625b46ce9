#!/usr/bin/python3
"""The same computation written the way a careful numpy user would: the
table as a 0/1 matrix, exact weighted counts through float64 matrix
products (OpenBLAS) over blocks of rows, vectorised entropy terms, and the
passing pairs written with ten decimals. Tables of 0 and 1 only.

    numpy_peer.py TABLE RESULT THRESHOLD
"""
import sys

import numpy as np

BLOCK_ROWS = 256


def main():
    table_path, result_path, threshold = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(table_path, "rb") as table:
        table.readline()
        labels, rows = [], []
        for line in table:
            fields = line.rstrip(b"\r\n").split(b"\t")
            labels.append(fields[0].decode())
            rows.append(np.frombuffer(b"".join(fields[1:]), dtype=np.uint8) - ord("0"))
    present = np.array(rows, dtype=np.float64)
    n, features = present.shape
    ones = present.sum(axis=0).astype(np.int64)
    total_ones = int(ones.sum())
    weight = np.where(ones > 0, total_ones // np.maximum(ones, 1), 0).astype(np.float64)
    total = weight.sum()
    s1 = present @ weight

    def term(s):
        p = s / total
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(p > 0, np.log(p) * p / np.log(2.0), 0.0)

    entropy = -(term(total - s1) + term(s1))
    weighted = present * weight
    above = 0
    with open(result_path, "w") as out:
        for start in range(0, n - 1, BLOCK_ROWS):
            stop = min(start + BLOCK_ROWS, n - 1)
            s11 = weighted[start:stop] @ present.T
            s1i = s1[start:stop, None]
            s1j = s1[None, :]
            s10 = s1i - s11
            s01 = s1j - s11
            s00 = total - s1i - s1j + s11
            joint = -(((term(s00) + term(s01)) + term(s10)) + term(s11))
            wmi = (entropy[None, :] + entropy[start:stop, None]) - joint
            i_index, j_index = np.nonzero(wmi >= threshold)
            keep = j_index > i_index + start
            i_index, j_index = i_index[keep], j_index[keep]
            above += len(i_index)
            scores = wmi[i_index, j_index]
            out.write("".join(
                f"{labels[i + start]}\t{labels[j]}\t{score:.10f}\n"
                for i, j, score in zip(i_index.tolist(), j_index.tolist(), scores.tolist())))
    pairs = n * (n - 1) // 2
    print(f"Number of pairs = {pairs}")
    print(f"Number of pairs with WMI < {threshold:.6f} = {pairs - above}")
    print(f"Number of pairs with WMI > {threshold:.6f} = {above}")


if __name__ == "__main__":
    main()
