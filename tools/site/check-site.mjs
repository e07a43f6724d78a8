// Checks a built pkgdown site in headless Chromium, page by page: the site is
// served on a loopback port, Chromium resolves no other host, and every
// request a page makes is recorded through the DevTools protocol. A page
// passes when it loads with all its stylesheets applied and all its images
// drawn, requests nothing outside the site, gets no error status, throws no
// script error, and every link it holds into the site points to a page (and
// anchor) that exists. Links out of the site are listed, not followed.
// Writes report.txt and the screenshots asked for into --out (the top 2,400
// pixels of each page, or with --whole every part of it in slices of 2,000,
// page-1.png, page-2.png, ...); exits 1 on any problem.
// Usage: node check-site.mjs --site docs --out DIR --chromium PATH
//          [--whole] [--screenshot page.html]...
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, relative, resolve, sep } from "node:path";

const args = process.argv.slice(2);
const option = (name) => { const i = args.indexOf(name); return i < 0 ? undefined : args[i + 1]; };
const site = resolve(option("--site") ?? "docs");
const out = resolve(option("--out") ?? "site-check");
const chromium = option("--chromium") ?? "chromium";
const screenshots = args.flatMap((a, i) => (a === "--screenshot" ? [args[i + 1]] : []));
const whole = args.includes("--whole");

// --- The site, served on a loopback port -----------------------------------

const types = {
  ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
  ".mjs": "text/javascript", ".json": "application/json", ".png": "image/png",
  ".jpg": "image/jpeg", ".svg": "image/svg+xml", ".ico": "image/x-icon", ".xml": "application/xml",
  ".txt": "text/plain; charset=utf-8", ".woff": "font/woff", ".woff2": "font/woff2",
  ".ttf": "font/ttf", ".eot": "application/vnd.ms-fontobject", ".map": "application/json",
};

// The file a path of the site names, or null: a directory stands for its index.html.
function fileOf(path) {
  const file = normalize(join(site, decodeURIComponent(path)));
  if (file !== site && !file.startsWith(site + sep)) return null;
  if (existsSync(file) && statSync(file).isDirectory()) {
    const index = join(file, "index.html");
    return existsSync(index) ? index : null;
  }
  return existsSync(file) ? file : null;
}

const server = createServer((req, res) => {
  const file = fileOf(new URL(req.url, "http://x").pathname);
  if (!file) { res.writeHead(404); res.end("not found"); return; }
  res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `http://127.0.0.1:${server.address().port}/`;

// --- Chromium, driven through the DevTools protocol ------------------------

const profile = mkdtempSync(join(tmpdir(), "site-check-chromium-"));
const flags = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  `--user-data-dir=${profile}`, "--remote-debugging-port=0", "--window-size=1280,1000",
  // Only the site's own host resolves: nothing else can be fetched.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
  "--hide-scrollbars",
];
if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
const browser = spawn(chromium, [...flags, "about:blank"], { stdio: ["ignore", "ignore", "pipe"] });
let browserLog = "";
browser.stderr.on("data", (d) => { browserLog += d; });

async function devtoolsAddress() {
  const file = join(profile, "DevToolsActivePort");
  for (let i = 0; i < 300; i++) {
    if (existsSync(file)) {
      const [port, path] = readFileSync(file, "utf8").trim().split("\n");
      if (port && path) return `ws://127.0.0.1:${port}${path}`;
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error(`Chromium did not start:\n${browserLog}`);
}

const socket = new WebSocket(await devtoolsAddress());
await new Promise((ok, fail) => { socket.onopen = ok; socket.onerror = fail; });
let nextId = 1;
const pending = new Map();
const listeners = [];
socket.onmessage = (message) => {
  const data = JSON.parse(message.data);
  if (data.id && pending.has(data.id)) {
    const { ok, fail } = pending.get(data.id);
    pending.delete(data.id);
    if (data.error) fail(new Error(data.error.message)); else ok(data.result);
  } else if (data.method) {
    for (const listener of listeners) listener(data);
  }
};
function send(method, params = {}, sessionId) {
  const id = nextId++;
  socket.send(JSON.stringify({ id, method, params, sessionId }));
  return new Promise((ok, fail) => pending.set(id, { ok, fail }));
}

const { targetId } = await send("Target.createTarget", { url: "about:blank" });
const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
const page = (method, params) => send(method, params, sessionId);
await page("Page.enable");
await page("Network.enable");
await page("Runtime.enable");
await page("Network.setCacheDisabled", { cacheDisabled: true });
await page("Emulation.setDeviceMetricsOverride",
  { width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false });

// What the current page does, recorded as it loads.
let record = null;
let loaded = null;
listeners.push((event) => {
  if (event.sessionId !== sessionId || !record) return;
  const p = event.params;
  switch (event.method) {
    case "Network.requestWillBeSent": {
      const url = p.request.url;
      record.requests++;
      if (!/^(data|blob|about):/.test(url) && !url.startsWith(base)) record.outside.push(url);
      break;
    }
    case "Network.responseReceived":
      if (p.response.status >= 400 && !isAutomaticIcon(p.response.url)) {
        record.broken.push(`${p.response.status} ${p.response.url}`);
      }
      break;
    case "Network.loadingFailed":
      if (!p.canceled) record.failed.push(`${p.errorText} (${p.type})`);
      break;
    case "Runtime.exceptionThrown":
      record.errors.push(p.exceptionDetails.exception?.description ?? p.exceptionDetails.text);
      break;
    case "Page.loadEventFired":
      if (loaded) loaded();
      break;
  }
});
// Chromium asks for /favicon.ico of its own accord where a page names no icon.
const isAutomaticIcon = (url) => url === base + "favicon.ico";

// Run in the page once it has loaded: its stylesheets, images, links and ids.
const inspect = `(async () => {
  const images = [...document.images];
  for (const img of images) img.loading = "eager";
  await Promise.all(images.map((img) => img.complete ? null : new Promise((ok) => {
    img.addEventListener("load", ok); img.addEventListener("error", ok); setTimeout(ok, 5000);
  })));
  const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => {
    let rules = -1;
    try { rules = l.sheet ? l.sheet.cssRules.length : -1; } catch (e) { rules = -2; }
    return { href: l.href, rules };
  });
  const navbar = document.querySelector("nav.navbar");
  return {
    title: document.title,
    sheets,
    styled: !!navbar && getComputedStyle(navbar).display === "flex" &&
      getComputedStyle(document.body).fontFamily !== "" &&
      getComputedStyle(document.body).marginTop === "0px",
    images: images.map((img) => ({ src: img.currentSrc || img.src,
      drawn: img.complete && img.naturalWidth > 0 })),
    links: [...document.querySelectorAll("a[href]")].map((a) => a.href),
    ids: [...document.querySelectorAll("[id], a[name]")].map((e) => e.id || e.name),
  };
})()`;

async function visit(path) {
  record = { requests: 0, outside: [], broken: [], failed: [], errors: [] };
  const done = new Promise((ok) => { loaded = ok; });
  await page("Page.navigate", { url: base + path });
  await Promise.race([done, new Promise((ok) => setTimeout(ok, 20000))]);
  await new Promise((ok) => setTimeout(ok, 250));
  const result = await page("Runtime.evaluate",
    { expression: inspect, awaitPromise: true, returnByValue: true });
  if (result.exceptionDetails) throw new Error(`${path}: ${result.exceptionDetails.text}`);
  return { ...record, ...result.result.value };
}

// --- Every page of the site ------------------------------------------------

function pagesOf(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return pagesOf(path);
    return entry.name.endsWith(".html") ? [relative(site, path).split(sep).join("/")] : [];
  });
}
const pages = pagesOf(site).sort();

const idsOfFile = new Map();
function idsOf(file) {
  if (!idsOfFile.has(file)) {
    const html = readFileSync(file, "utf8");
    idsOfFile.set(file, new Set([...html.matchAll(/\s(?:id|name)="([^"]+)"/g)].map((m) => m[1])));
  }
  return idsOfFile.get(file);
}

const problems = [];
const report = [];
const outsideLinks = new Set();
let images = 0;
let links = 0;
for (const path of pages) {
  const seen = await visit(path);
  const trouble = [];
  if (!seen.styled) trouble.push("not styled: the navbar is not laid out by the stylesheets");
  for (const sheet of seen.sheets) {
    if (sheet.rules < 1) trouble.push(`stylesheet not applied: ${sheet.href}`);
  }
  for (const img of seen.images) if (!img.drawn) trouble.push(`image not drawn: ${img.src}`);
  for (const url of seen.outside) trouble.push(`fetched from outside the site: ${url}`);
  for (const what of seen.broken) trouble.push(`error status: ${what}`);
  for (const what of seen.failed) trouble.push(`failed to load: ${what}`);
  for (const what of seen.errors) trouble.push(`script error: ${what}`);
  const pageIds = new Set(seen.ids);
  for (const href of new Set(seen.links)) {
    links++;
    const url = new URL(href);
    if (!href.startsWith(base)) {
      if (/^https?:$/.test(url.protocol)) outsideLinks.add(href);
      continue;
    }
    const file = fileOf(url.pathname.slice(1));
    if (!file) { trouble.push(`broken link: ${href}`); continue; }
    const anchor = decodeURIComponent(url.hash.slice(1));
    if (!anchor || !file.endsWith(".html")) continue;
    const samePage = url.pathname === new URL(base + path).pathname;
    if (!(samePage ? pageIds.has(anchor) : idsOf(file).has(anchor))) {
      trouble.push(`broken anchor: ${href}`);
    }
  }
  images += seen.images.length;
  report.push(`${trouble.length ? "FAIL" : "ok  "} ${path}: ${seen.sheets.length} stylesheets, ` +
    `${seen.images.length} images, ${new Set(seen.links).size} links, ${seen.requests} requests`);
  for (const t of trouble) { report.push(`       ${t}`); problems.push(`${path}: ${t}`); }
}

// --- Screenshots -----------------------------------------------------------

const shots = [];
for (const path of screenshots) {
  await visit(path);
  // The page from its top, as far down as 2,400 pixels: the first figures
  // too; or the whole page, slice by slice.
  const { cssContentSize } = await page("Page.getLayoutMetrics");
  const height = Math.ceil(cssContentSize.height);
  const slice = whole ? 2000 : Math.min(2400, height);
  const name = path.replace(/\.html$/, "").replace(/[/]/g, "-");
  for (let y = 0, k = 1; y < (whole ? height : 1); y += slice, k++) {
    const clip = { x: 0, y, width: 1280, height: Math.min(slice, height - y), scale: 1 };
    const { data } = await page("Page.captureScreenshot",
      { format: "png", clip, captureBeyondViewport: true });
    const file = join(out, whole ? `${name}-${k}.png` : `${name}.png`);
    writeFileSync(file, Buffer.from(data, "base64"));
    report.push(`screenshot of ${path}: ${file}`);
    shots.push(file);
  }
}

const version = (await send("Browser.getVersion")).product;
report.unshift(`${pages.length} pages checked in ${version} at ${base}: ${images} images, ` +
  `${links} links (${outsideLinks.size} distinct links out of the site, not followed)`);
report.push("", "Links out of the site:", ...[...outsideLinks].sort().map((l) => `  ${l}`));
writeFileSync(join(out, "report.txt"), report.join("\n") + "\n");

await send("Browser.close").catch(() => {});
socket.close();
server.close();
browser.kill();
rmSync(profile, { recursive: true, force: true });

console.log(report.slice(0, 1).join("\n"));
for (const file of shots) console.log(`screenshot: ${file}`);
if (problems.length) {
  console.log(`${problems.length} problems:`);
  for (const p of problems.slice(0, 50)) console.log(`  ${p}`);
  if (problems.length > 50) console.log(`  ... and ${problems.length - 50} more in ${join(out, "report.txt")}`);
  process.exit(1);
}
console.log(`Every page loads with its styles and images, no link is broken, nothing came from outside the site (${join(out, "report.txt")}).`);
process.exit(0);
