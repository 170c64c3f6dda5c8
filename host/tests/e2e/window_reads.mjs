// File reads through the page in the real window: a small binary file, a file of several parts
// arriving whole and in order, what the host holds while it serves a large one, a read the page
// gives up, and a file cut short between its parts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { sleep } from "./webdriver.mjs";

const MIB = 1024 * 1024;

// A file of `size` bytes where byte i is `byte(i)`.
const patterned = (size, byte) => {
  const buf = Buffer.alloc(size);
  for (let i = 0; i < size; i++) buf[i] = byte(i);
  return buf;
};

const sum = (buf) => {
  let h = 0;
  for (let i = 0; i < buf.length; i++) h = (h * 33 + buf[i]) >>> 0;
  return h;
};

// Runs the checks with `driver` (a started window) in `folder` (inside the read scope).
export async function fileReadChecks({ driver, check, folder }) {
  // Reads `file` through the page and answers its kind, length and checksum.
  const readSum = (file) =>
    driver.run(
      `const data = await __VL_IPC__.invoke("plugin:fs|read_file", { path: args[0] });
       const bytes = new Uint8Array(data);
       let h = 0;
       for (let i = 0; i < bytes.length; i++) h = (Math.imul(h, 33) + bytes[i]) >>> 0;
       return { binary: data instanceof ArrayBuffer, length: bytes.length, sum: h };`,
      [file],
    );
  const readsWhole = async (name, buf) => {
    const file = path.join(folder, name);
    fs.writeFileSync(file, buf);
    const r = await readSum(file);
    fs.rmSync(file);
    assert.deepEqual(r, { binary: true, length: buf.length, sum: sum(buf) });
  };

  await check("binary read_file", () =>
    readsWhole(
      "clip.mp4",
      patterned(3 * MIB + 7, (i) => (i * 31 + (i >> 9)) & 0xff),
    ),
  );

  // Above the part size: three parts, the last one short.
  await check("a large binary answer arrives whole, in order", () =>
    readsWhole(
      "large.mp4",
      patterned(40 * MIB + 13, (i) => (i * 7 + (i >> 20)) & 0xff),
    ),
  );

  // A file of several parts, each MiB filled with its own number, and what the host holds.
  const bigSize = 128 * MIB;
  const bigPath = path.join(folder, "big.mp3");
  const big = Buffer.alloc(bigSize);
  for (let m = 0; m < bigSize / MIB; m++) big.fill(m & 0xff, m * MIB, (m + 1) * MIB);
  fs.writeFileSync(bigPath, big);
  const hostPid = driver.programPid();
  const memory = () => {
    const text = fs.readFileSync(`/proc/${hostPid}/status`, "utf8");
    const bytes = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(text)[1]) * 1024;
    return { rss: bytes("VmRSS"), peak: bytes("VmHWM") };
  };
  const holdsBig = () =>
    fs.readdirSync(`/proc/${hostPid}/fd`).some((fd) => {
      try {
        return fs.readlinkSync(`/proc/${hostPid}/fd/${fd}`).startsWith(bigPath);
      } catch {
        return false; // closed meanwhile
      }
    });
  // Waits (at most 5 s) until the host holds neither the file's bytes nor its descriptor.
  const letGo = async (rss) => {
    const end = Date.now() + 5000;
    while ((holdsBig() || memory().rss - rss > bigSize / 2) && Date.now() < end) await sleep(100);
    assert.equal(holdsBig(), false, "the host still has the file open");
    const held = memory().rss - rss;
    assert.ok(held < bigSize / 2, `the host holds ${(held / MIB).toFixed(0)} MiB more`);
  };

  await check("a large file read holds about a part at a time in the host", async () => {
    fs.writeFileSync(`/proc/${hostPid}/clear_refs`, "5"); // a new peak from here
    const { rss } = memory();
    const r = await driver.run(
      `const data = new Uint8Array(await __VL_IPC__.invoke("plugin:fs|read_file", { path: args[0] }));
       let wrong = 0;
       for (let m = 0; m < args[1]; m++)
         if (data[m * 1048576] !== (m & 255) || data[m * 1048576 + 1048575] !== (m & 255)) wrong++;
       return { length: data.length, wrong };`,
      [bigPath, bigSize / MIB],
    );
    assert.deepEqual(r, { length: bigSize, wrong: 0 });
    const grew = memory().peak - rss;
    assert.ok(grew < bigSize / 2, `the host's peak grew by ${(grew / MIB).toFixed(0)} MiB`);
    await letGo(rss);
  });

  await check("a read the page gives up lets its file go", async () => {
    const { rss } = memory();
    // Every part after the first fails, as a lost request would.
    const r = await driver.run(
      `window.__realFetch = window.fetch;
       window.fetch = (url, init) => {
         const part = String(url).split("/__ipc_part/")[1]?.split("/")[1];
         return part && part !== "0" && part !== "drop"
           ? Promise.reject(new TypeError("cut off"))
           : window.__realFetch(url, init);
       };
       try {
         await __VL_IPC__.invoke("plugin:fs|read_file", { path: args[0] });
         return "read whole";
       } catch (e) {
         return String(e);
       }`,
      [bigPath],
    );
    assert.equal(r, "TypeError: cut off");
    await letGo(rss);
    await driver.run(`window.fetch = window.__realFetch;`);
  });

  await check("a file truncated between its parts answers a clear error", async () => {
    // The parts wait until the file is cut short.
    const asked = await driver.run(
      `let release;
       const gate = new Promise((r) => (release = r));
       window.__release = release;
       let asked = false;
       window.fetch = (url, init) => {
         if (!String(url).includes("/__ipc_part/")) return window.__realFetch(url, init);
         asked = true;
         return gate.then(() => window.__realFetch(url, init));
       };
       window.__result = __VL_IPC__.invoke("plugin:fs|read_file", { path: args[0] }).then(
         (data) => "read " + data.byteLength,
         (e) => String(e),
       );
       const end = Date.now() + 10000;
       while (!asked && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
       return asked;`,
      [bigPath],
    );
    assert.equal(asked, true);
    const { rss } = memory();
    fs.truncateSync(bigPath, 1000);
    const r = await driver.run(
      `window.__release();
       try {
         return await window.__result;
       } finally {
         window.fetch = window.__realFetch;
       }`,
    );
    assert.equal(r, `failed to read file at path: ${bigPath}: the file changed while it was read`);
    await letGo(rss);
  });
  fs.rmSync(bigPath);
}
