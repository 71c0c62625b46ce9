"""Writes a random rooted binary Newick tree whose leaves are the profile
features of a table (its header's labels after the corner cell): random
joins of two clusters, branch lengths exponential with mean 0.05.

    python3 bench/random_tree.py TABLE SEED > tree.nwk
"""
import random
import sys


def main():
    table, seed = sys.argv[1], int(sys.argv[2])
    with open(table) as f:
        labels = f.readline().rstrip("\r\n").split("\t")[1:]
    rng = random.Random(seed)
    clusters = [f"'{label}'" if any(c in label for c in " ():;,[]'") else label for label in labels]
    while len(clusters) > 1:
        a = clusters.pop(rng.randrange(len(clusters)))
        b = clusters.pop(rng.randrange(len(clusters)))
        clusters.append(f"({a}:{rng.expovariate(20):.5f},{b}:{rng.expovariate(20):.5f})")
    sys.stdout.write(clusters[0] + ";\n")


main()
