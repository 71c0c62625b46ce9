// The HTML report of a real table in Debian's chromium, headless: no
// console error, no request that leaves the machine, the network view
// holding the strongest pairs of the result file, 100 rows of top pairs
// that sort and filter, a gene search that lists partners, and a
// screenshot that is not blank.
//
//   node report_test.mjs ORVANDEL TABLE ARTEFACT_DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

if (process.env.ORVANDEL_BROWSER_SKIP) {
  console.log("skipped: " + process.env.ORVANDEL_BROWSER_SKIP);
  process.exit(77);
}
const [orvandel, table, artefacts] = process.argv.slice(2);
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.error("playwright-core is missing: npm ci --prefix tests/browser (scripts/install-deps.sh --test runs it)");
  process.exit(1);
}

const failures = [];
const check = (ok, what) => {
  console.log((ok ? "ok     " : "FAILED ") + what);
  if (!ok) failures.push(what);
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), "orvandel-report-"));
const report = path.join(work, "report.html");
const result = path.join(work, "pairs.tsv");
execFileSync(orvandel, ["--report", report, table, result, "0.3"], { stdio: ["ignore", "ignore", "inherit"] });
const size = fs.statSync(report).size;
check(size < 5 * 1024 * 1024, `the page is below 5 MB (${size} bytes)`);

// The strongest 2,000 lines of the result, ties in line order: what the
// network view must hold.
const lines = fs.readFileSync(result, "utf8").split("\n").filter((line) => line !== "");
const edges = lines.map((line, order) => {
  const [a, b, wmi] = line.split("\t");
  return { a, b, wmi: Number(wmi), order };
});
edges.sort((x, y) => y.wmi - x.wmi || x.order - y.order);
const drawn = edges.slice(0, 2000);
const drawnGenes = new Set(drawn.flatMap((edge) => [edge.a, edge.b]));

const executablePath = process.env.ORVANDEL_CHROMIUM || "/usr/bin/chromium";
// Playwright gives the browser a new empty profile of its own.
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  const consoleErrors = [];
  const offMachine = [];
  page.on("console", (message) => { if (message.type() === "error") consoleErrors.push(message.text()); });
  page.on("pageerror", (error) => consoleErrors.push(String(error)));
  await page.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith("file:") || url.startsWith("data:") || url.startsWith("blob:")) return route.continue();
    offMachine.push(url);
    return route.abort();
  });
  page.on("request", (request) => {
    const url = request.url();
    if (!/^(file|data|blob|about):/.test(url) && !offMachine.includes(url)) offMachine.push(url);
  });
  await page.goto("file://" + report, { waitUntil: "load" });
  await page.waitForFunction(() => window.orvandelReport && window.orvandelReport.ready, null, { timeout: 60000 });
  // Charts and the network draw on the next frames.
  await page.waitForTimeout(500);

  const state = await page.evaluate(() => ({
    nodes: window.orvandelReport.cy.nodes().length,
    edges: window.orvandelReport.cy.edges().length,
    labels: window.orvandelReport.cy.nodes().map((node) => node.data("label")),
    rows: document.querySelectorAll("#top-pairs tbody tr").length,
    firstPair: Array.from(document.querySelectorAll("#top-pairs tbody tr:first-child td")).map((td) => td.textContent),
    canvases: document.querySelectorAll("canvas").length,
  }));
  check(state.edges === drawn.length, `the network draws the ${drawn.length} strongest pairs (${state.edges})`);
  check(state.nodes === drawnGenes.size, `between their ${drawnGenes.size} genes (${state.nodes})`);
  check(state.labels.every((label) => drawnGenes.has(label)), "and no other gene");
  check(state.rows === 100, `the top-pairs table has 100 rows (${state.rows})`);
  check(state.firstPair[0] === edges[0].a && state.firstPair[1] === edges[0].b,
        `the best pair comes first (${state.firstPair.slice(0, 3).join(" ")})`);

  fs.mkdirSync(artefacts, { recursive: true });
  const networkShot = path.join(artefacts, "report-network.png");
  await page.locator("#network-box").screenshot({ path: networkShot });
  const topShot = path.join(artefacts, "report-top.png");
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: topShot });

  // Sort by a column and back; filter by a gene; search a gene.
  await page.click("#top-pairs th[data-key='2']");
  const ascending = await page.$$eval("#top-pairs tbody tr td:nth-child(3)", (cells) => cells.map((c) => Number(c.textContent)));
  check(ascending.every((value, k) => k === 0 || ascending[k - 1] <= value), "a click on wmi sorts the pairs ascending");
  const gene = edges[0].a;
  await page.fill("#pair-filter", gene);
  const filtered = await page.$$eval("#top-pairs tbody tr", (rows) => rows.map((row) => row.textContent));
  check(filtered.length > 0 && filtered.length < 100 && filtered.every((row) => row.includes(gene)),
        `the filter keeps the rows of ${gene} (${filtered.length})`);
  await page.fill("#pair-filter", "");
  await page.fill("#gene-search", gene);
  await page.press("#gene-search", "Enter");
  const partners = await page.$$eval("#partners tr", (rows) => rows.length);
  const expectedPartners = drawn.filter((edge) => edge.a === gene || edge.b === gene).length;
  check(partners === expectedPartners, `searching ${gene} lists its ${expectedPartners} drawn partners (${partners})`);
  await page.waitForTimeout(400);

  const shot = path.join(artefacts, "report.png");
  await page.screenshot({ path: shot, fullPage: true });
  for (const file of [shot, networkShot, topShot]) {
    const { colours, commonest } = pngColours(fs.readFileSync(file));
    check(colours > 50 && commonest < 0.97, `${path.basename(file)} is not blank (${colours} colours, ` +
          `the commonest on ${(100 * commonest).toFixed(1)}% of it)`);
  }
  check(consoleErrors.length === 0, "no console error" + (consoleErrors.length ? ": " + consoleErrors.join(" | ") : ""));
  check(offMachine.length === 0, "no request off the machine" + (offMachine.length ? ": " + offMachine.join(" ") : ""));
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(failures.length === 0 ? "all checks passed" : failures.length + " checks failed");
process.exit(failures.length === 0 ? 0 : 1);

// Distinct colours of an 8-bit RGB or RGBA PNG, and the share of its
// pixels that the commonest one covers.
function pngColours(bytes) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6)) throw new Error("not an 8-bit RGB(A) PNG");
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  const counts = new Map();
  for (let k = 0; k < pixels.length; k += channels) {
    const key = pixels[k] << 16 | pixels[k + 1] << 8 | pixels[k + 2];
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const commonest = Math.max(...counts.values());
  return { colours: counts.size, commonest: commonest / (width * height) };
}
