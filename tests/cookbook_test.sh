#!/usr/bin/env bash
# Runs every cookbook command of the README, extracted from it, on small
# files written here, and checks what each one produced.
#   cookbook_test.sh README BINARY_DIR
set -euo pipefail
readme=$1
bin_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's python3 carries the packages the commands use.
export PATH="$bin_dir:/usr/bin:$PATH"
cd "$work"

# The fenced block after "<!-- cookbook: NAME -->".
block() {
  awk -v name="$1" '
    $0 == "<!-- cookbook: " name " -->" { want = 1; next }
    want && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}
run_block() {
  local code
  code=$(block "$1")
  [ -n "$code" ] || { echo "no cookbook block named $1"; exit 1; }
  bash -euo pipefail -c "$code" > "$1.out"
}
fail() { echo "cookbook $1: $2"; exit 1; }

# A small Roary-style table: CRLF, a label with spaces, a label "NA".
printf 'Gene\tgenome_1\tgenome_2\tgenome_3\tgenome_4\tgenome_5\tgenome_6\r\n' > gene_presence_absence.Rtab
printf 'group_1\t1\t1\t0\t0\t1\t0\r\n' >> gene_presence_absence.Rtab
printf 'hypothetical protein 7\t1\t1\t0\t0\t1\t0\r\n' >> gene_presence_absence.Rtab
printf 'NA\t0\t0\t1\t1\t0\t1\r\n' >> gene_presence_absence.Rtab
printf 'dnaA\t1\t1\t1\t1\t1\t0\r\n' >> gene_presence_absence.Rtab
tr -d '\r' < gene_presence_absence.Rtab > plain.tsv
orvandel plain.tsv plain_pairs.tsv 0.3 > /dev/null

run_block roary
cmp -s roary_pairs.tsv plain_pairs.tsv || fail roary "CRLF table scored differently"
[ "$(wc -l < roary_pairs.tsv)" -gt 0 ] || fail roary "no pair passed"

mkdir ppanggolin
tr -d '\r' < gene_presence_absence.Rtab > ppanggolin/gene_presence_absence.Rtab
run_block ppanggolin
cmp -s ppanggolin_pairs.tsv plain_pairs.tsv || fail ppanggolin "scored differently"

printf 'Orthogroup\tgenome_1\tgenome_2\tgenome_3\tgenome_4\tgenome_5\tgenome_6\tTotal\n' > Orthogroups.GeneCount.tsv
printf 'OG0000000\t1\t2\t0\t0\t3\t0\t6\n' >> Orthogroups.GeneCount.tsv
printf 'OG0000001\t1\t1\t0\t0\t1\t0\t3\n' >> Orthogroups.GeneCount.tsv
printf 'OG0000002\t0\t0\t4\t1\t0\t1\t6\n' >> Orthogroups.GeneCount.tsv
run_block orthofinder
printf 'Orthogroup\tgenome_1\tgenome_2\tgenome_3\tgenome_4\tgenome_5\tgenome_6\n' > orthogroups_presence.tsv
printf 'OG0000000\t1\t1\t0\t0\t1\t0\nOG0000001\t1\t1\t0\t0\t1\t0\nOG0000002\t0\t0\t1\t1\t0\t1\n' >> orthogroups_presence.tsv
orvandel orthogroups_presence.tsv presence_pairs.tsv 0.3 > /dev/null
cmp -s orthogroup_pairs.tsv presence_pairs.tsv || fail orthofinder "counts scored unlike their presence table"
[ "$(wc -l < orthogroup_pairs.tsv)" -eq 3 ] || fail orthofinder "expected 3 passing pairs"

# A Roary CSV of the Rtab's genes: every field quoted, products with commas.
{
  printf '"Gene","Non-unique Gene name","Annotation","No. isolates","No. sequences","Avg sequences per isolate","Genome Fragment","Order within Fragment","Accessory Fragment","Accessory Order with Fragment","QC","Min group size nuc","Max group size nuc","Avg group size nuc","genome_1","genome_2","genome_3","genome_4","genome_5","genome_6"\r\n'
  tail -n +2 plain.tsv | while IFS=$'\t' read -r gene c1 c2 c3 c4 c5 c6; do
    printf '"%s","","product of %s, putative","","","","","","","","","","",""' "$gene" "$gene"
    for cell in "$c1" "$c2" "$c3" "$c4" "$c5" "$c6"; do [ "$cell" = 1 ] && printf ',"%s_tag"' "$gene" || printf ',""'; done
    printf '\r\n'
  done
} > gene_presence_absence.csv
orvandel --only associated --header plain.tsv associated_plain.tsv 0.3 > /dev/null
run_block first-analysis
cmp -s pairs.tsv associated_plain.tsv || fail first-analysis "pairs differ from the Rtab's"
[ "$(head -n 1 annotated_pairs.tsv)" = $'gene_a\tgene_b\twmi\tannotation_a\tannotation_b' ] ||
  fail first-analysis "header: $(head -n 1 annotated_pairs.tsv)"
[ "$(tail -n +2 annotated_pairs.tsv | wc -l)" -eq "$(tail -n +2 pairs.tsv | wc -l)" ] || fail first-analysis "lost pairs"
tail -n +2 annotated_pairs.tsv | awk -F'\t' '$4 != "product of " $1 ", putative" || $5 != "product of " $2 ", putative" { exit 1 }' ||
  fail first-analysis "annotations not those of the genes: $(cat annotated_pairs.tsv)"

pairs=$(wc -l < roary_pairs.tsv)
run_block pandas
grep -q "hypothetical protein 7" pandas.out || fail pandas "label with spaces lost: $(cat pandas.out)"
grep -qw "NA" pandas.out || fail pandas "label NA lost"
genes=$(cut -f1,2 roary_pairs.tsv | tr '\t' '\n' | sort -u | wc -l)
run_block networkx
[ "$(cat networkx.out)" = "$genes genes, $pairs pairs" ] || fail networkx "got $(cat networkx.out)"
run_block igraph
[ "$(cat igraph.out)" = "$genes genes, $pairs pairs" ] || fail igraph "got $(cat igraph.out)"
# The Python recipes need the module, which a build makes with
# -DORVANDEL_PYTHON=ON (the test suite's build does).
if [ -d "$bin_dir/python/orvandel" ]; then
  export PYTHONPATH="$bin_dir/python"
  run_block python-networkx
  [ "$(cat python-networkx.out)" = "$genes genes, $pairs pairs" ] || fail python-networkx "got $(cat python-networkx.out)"
  run_block python-orthofinder
  [ "$(cat python-orthofinder.out)" = "$(wc -l < orthogroup_pairs.tsv) pairs" ] ||
    fail python-orthofinder "got $(cat python-orthofinder.out)"
else
  echo "cookbook: Python recipes not run; this build has no Python module"
fi
run_block cytoscape
[ "$(head -n 1 roary_pairs_cytoscape.tsv)" = $'source\ttarget\twmi' ] || fail cytoscape "no header"
[ "$(tail -n +2 roary_pairs_cytoscape.tsv)" = "$(cat roary_pairs.tsv)" ] || fail cytoscape "pairs changed"

# Recipes on the bundled example, run from a copy of the project's layout.
mkdir examples
cp "$(dirname "$readme")/examples/pangenome_small.tsv" examples/
orvandel examples/pangenome_small.tsv example_pairs.tsv 0.3 > /dev/null
run_block graphml
example_pairs=$(wc -l < example_pairs.tsv)
top=$(cut -f1,2 example_pairs.tsv | tr '\t' '\n' | LC_ALL=C sort | uniq -c | LC_ALL=C sort -k1,1nr -k2,2r | head -n 1)
top_gene=$(echo "$top" | awk '{ print $2 }')
top_degree=$(echo "$top" | awk '{ print $1 }')
[ "$(tail -n 2 graphml.out | head -n 1)" = "150 genes, $example_pairs pairs" ] || fail graphml "got $(cat graphml.out)"
tail -n 1 graphml.out | grep -q "^most partners: $top_gene, $top_degree at WMI >= 0.3, prevalence 0\.[0-9][0-9]$" ||
  fail graphml "expected $top_gene with $top_degree partners, got $(tail -n 1 graphml.out)"

run_block direction
[ "$(tail -n +2 example_details.tsv | cut -f1-3)" = "$(cat example_pairs.tsv)" ] || fail direction "pairs changed"
# Directions and counts recounted from the table's own cells and weights.
/usr/bin/python3 - examples/pangenome_small.tsv example_details.tsv > direction.expected <<'PY' || fail direction "recount differs"
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])][1:]
cells = {row[0]: [int(cell) for cell in row[1:]] for row in rows}
ones = [sum(column) for column in zip(*cells.values())]
weight = [sum(ones) // count if count else 0 for count in ones]
signs = {"+": 0, "-": 0}
for line in list(open(sys.argv[2]))[1:]:
    a, b, _, direction, *counts = line.rstrip("\n").split("\t")
    table = {(x, y): 0 for x in (0, 1) for y in (0, 1)}
    unweighted = dict(table)
    for x, y, w in zip(cells[a], cells[b], weight):
        table[x, y] += w
        unweighted[x, y] += 1
    product = table[1, 1] * table[0, 0] - table[1, 0] * table[0, 1]
    expected = "+" if product > 0 else "-" if product < 0 else "0"
    got = [int(count) for count in counts]
    if direction != expected or got != [unweighted[1, 1], unweighted[1, 0], unweighted[0, 1], unweighted[0, 0]]:
        sys.exit("wrong line: " + line.strip())
    signs[expected] = signs.get(expected, 0) + 1
print(signs["+"], "associated,", signs["-"], "dissociated")
PY
[ -s direction.expected ] || fail direction "recount failed"
[ "$(tail -n 1 direction.out)" = "$(cat direction.expected)" ] || fail direction "got $(tail -n 1 direction.out), recounted $(cat direction.expected)"
[ "$(tail -n 4 direction.out | head -n 3)" = "$(head -n 3 example_details.tsv)" ] || fail direction "head changed"

orvandel examples/pangenome_small.tsv example_full.tsv 0.3 > /dev/null
run_block collapse
# The expanded pairs are the whole run's pairs between different profiles,
# with their scores; the rest of the whole run are pairs within a profile.
/usr/bin/python3 - <<'PY' || fail collapse "expansion differs from the whole run"
def pairs(path):
    return {frozenset(line.split("\t")[:2]): line.rstrip("\n").split("\t")[2] for line in open(path)}
full, expanded = pairs("example_full.tsv"), pairs("example_expanded.tsv")
group = dict(reversed(line.rstrip("\n").split("\t")) for line in list(open("example_groups.tsv"))[1:])
assert all(full.get(pair) == wmi for pair, wmi in expanded.items())
assert all(len({group[gene] for gene in pair}) == 1 for pair in full.keys() - expanded.keys())
assert len(full) == 316 and len(expanded) == 306
PY
[ "$(tail -n 1 collapse.out)" = "114 profiles; shared: group_1 by 29, group_32 by 4, group_42 by 3, group_81 by 2, group_8 by 2, group_35 by 2" ] ||
  fail collapse "got $(tail -n 1 collapse.out)"

run_block threshold
for threshold in 0.1 0.2 0.3 0.5; do
  orvandel examples/pangenome_small.tsv threshold_pairs.tsv "$threshold" > /dev/null
  grep -qx "threshold $threshold: $(wc -l < threshold_pairs.tsv) pairs" threshold.out ||
    fail threshold "expected $(wc -l < threshold_pairs.tsv) pairs at $threshold, got $(cat threshold.out)"
done
/usr/bin/python3 - <<'PY' || fail threshold "example_scores.png is no 700 x 400 PNG"
import struct
with open("example_scores.png", "rb") as image:
    head = image.read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (700, 400)
PY
echo "cookbook: all commands ran"
