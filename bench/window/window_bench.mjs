// Bridge throughput in the real window: 1,000 sequential and 1,000 concurrent get_settings calls
// and a 100 MiB read_file, each beside a bare echo (or an in-memory byte answer) over the same
// transport in the same run, which is the transport's floor.
//
//   DISPLAY=:N node bench/window/window_bench.mjs --binary build/vidlarn [--driver path] [--out dir]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Driver,
  parseArgs,
  serveNothing,
  windowEnv,
  writeSettings,
} from "../../host/tests/e2e/webdriver.mjs";

const args = parseArgs();
if (!process.env.DISPLAY) {
  console.log("SKIP: no DISPLAY is set (start Xvfb first)");
  process.exit(77);
}
const binary = path.resolve(args.binary || "build/vidlarn");
const driverPath = args.driver || "/usr/bin/WebKitWebDriver";
const N = Number(args.calls || 1000);
const SIZE = Number(args["mib"] || 100) * 1024 * 1024;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vl-bench-"));
const dataHome = path.join(tmp, "data");
const downloads = path.join(tmp, "downloads");
fs.mkdirSync(downloads, { recursive: true });
writeSettings(dataHome, downloads);
const big = path.join(downloads, "big.bin");
fs.writeFileSync(big, Buffer.alloc(SIZE, 0x5a));

const { server: nothing, origin } = await serveNothing();
const driver = new Driver({ driverPath, binary, env: windowEnv(tmp, origin) });
const watchdog = setTimeout(async () => {
  console.error("bench: time limit reached");
  await driver.stop().catch(() => {});
  process.exit(1);
}, 300000);

const rows = [];
try {
  await driver.start();
  await driver.waitForPage();
  const measure = (body, a = []) => driver.run(body, a, 280000);

  const calls = (cmd, mode) =>
    measure(
      `const [cmd, n, mode] = args;
       const call = () => __VL_IPC__.invoke(cmd, {});
       for (let i = 0; i < 20; i++) await call();  // warm-up
       const t0 = performance.now();
       if (mode === "sequential") { for (let i = 0; i < n; i++) await call(); }
       else { await Promise.all(Array.from({ length: n }, call)); }
       return performance.now() - t0;`,
      [cmd, N, mode],
    );
  for (const mode of ["sequential", "concurrent"]) {
    const echo = await calls("plugin:automation|echo", mode);
    const settings = await calls("get_settings", mode);
    rows.push({
      what: `${N} ${mode} calls`,
      floor: `${((N / echo) * 1000).toFixed(0)} calls/s (echo)`,
      measured: `${((N / settings) * 1000).toFixed(0)} calls/s (get_settings)`,
      ratio: (echo / settings).toFixed(2),
    });
  }

  const bytes = (cmd, a, expected = SIZE) =>
    measure(
      `const t0 = performance.now();
       const data = await __VL_IPC__.invoke(args[0], args[1]);
       const ms = performance.now() - t0;
       if (data.byteLength !== args[2]) throw "wrong length " + data.byteLength;
       return ms;`,
      [cmd, a, expected],
    );
  await bytes("plugin:automation|bytes", { size: 1024 }, 1024);
  const floorMs = await bytes("plugin:automation|bytes", { size: SIZE });
  const readMs = await bytes("plugin:fs|read_file", { path: big });
  const mb = SIZE / 1e6;
  rows.push({
    what: `${SIZE / 1048576} MiB binary answer`,
    floor: `${(mb / (floorMs / 1000)).toFixed(0)} MB/s (bytes from memory)`,
    measured: `${(mb / (readMs / 1000)).toFixed(0)} MB/s (read_file)`,
    ratio: (floorMs / readMs).toFixed(2),
  });
} finally {
  await driver.stop().catch(() => {});
  clearTimeout(watchdog);
  nothing.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const out = rows.map(
  (r) => `${r.what.padEnd(26)} ${r.floor.padEnd(36)} ${r.measured.padEnd(36)} ${r.ratio}`,
);
const text = [
  `${"case".padEnd(26)} ${"floor".padEnd(36)} ${"measured".padEnd(36)} ratio`,
  ...out,
].join("\n");
console.log(text);
if (args.out) {
  fs.mkdirSync(args.out, { recursive: true });
  fs.writeFileSync(path.join(args.out, "window_bench.txt"), text + "\n");
}
