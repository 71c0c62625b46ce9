"""Small GFF3 genomes, with their sequences, whose proteins share families,
for running Roary on: each family is one random coding sequence, and each
genome carries a chosen subset of the families."""

import random

_CODONS = [a + b + c for a in "ACGT" for b in "ACGT" for c in "ACGT" if a + b + c not in ("TAA", "TAG", "TGA")]


def _coding_sequence(rng, codons):
    return "ATG" + "".join(rng.choice(_CODONS) for _ in range(codons)) + "TAA"


def write_genomes(folder, genome_count=6, family_count=24, seed=7):
    """Writes genome_1.gff ... into `folder`; gives the families each genome
    carries and each family's product."""
    rng = random.Random(seed)
    families = [_coding_sequence(rng, rng.randint(90, 160)) for _ in range(family_count)]
    products = [f"protein family {k + 1}, putative" if k % 3 else f"kinase \"K{k + 1}\"" for k in range(family_count)]
    carried = []
    for g in range(genome_count):
        # A core third, then families present in some genomes only, in
        # correlated blocks so that pairs pass a moderate threshold.
        chosen = [k for k in range(family_count) if k < family_count // 3 or (k + g) % 4 < 2]
        carried.append(chosen)
        contig, features, position = [], [], 1
        for number, k in enumerate(chosen):
            spacer = "".join(rng.choice("ACGT") for _ in range(60))
            contig.append(spacer)
            position += len(spacer)
            start, end = position, position + len(families[k]) - 1
            locus = f"G{g + 1}_{number + 1:05d}"
            features.append(f"contig1\tsim\tCDS\t{start}\t{end}\t.\t+\t0\tID={locus};locus_tag={locus};"
                            f"product={products[k].replace(',', '%2C')}")
            contig.append(families[k])
            position = end + 1
        contig.append("".join(rng.choice("ACGT") for _ in range(60)))
        sequence = "".join(contig)
        with open(f"{folder}/genome_{g + 1}.gff", "w") as out:
            out.write("##gff-version 3\n")
            out.write(f"##sequence-region contig1 1 {len(sequence)}\n")
            out.write("\n".join(features) + "\n")
            out.write("##FASTA\n>contig1\n")
            for k in range(0, len(sequence), 60):
                out.write(sequence[k:k + 60] + "\n")
    return carried, products


if __name__ == "__main__":
    import sys

    write_genomes(sys.argv[1])
