// Starts the program the way a user does, from the Exec line of its desktop entry (or from a
// command line of the same form), and checks that its window shows the interface from the
// program's own origin. The outside world is a loopback stand-in that has nothing.
//
//   node launch_e2e.mjs --desktop /usr/share/applications/com.olvo.vidlarn.desktop \
//     --driver <WebKitWebDriver> --home <folder for XDG_DATA_HOME and the rest> --out <folder>
//   node launch_e2e.mjs --exec "bash scripts/start.sh" --wait-seconds 1500 ...
//
// The command gets "--automation" after its own arguments, so a start-up script must pass its
// arguments on to the program. --wait-seconds bounds the start (a script may build first).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Checks,
  Driver,
  parseArgs,
  serveNothing,
  windowEnv,
} from "./webdriver.mjs";

const args = parseArgs();
if (!process.env.DISPLAY) {
  console.error("launch_e2e: DISPLAY is not set");
  process.exit(1);
}
if (!args.driver || !fs.existsSync(args.driver)) {
  console.error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");
  process.exit(1);
}

// The Exec value of the [Desktop Entry] group.
function execOf(desktopFile) {
  let group = "";
  for (const line of fs.readFileSync(desktopFile, "utf8").split("\n")) {
    const header = line.match(/^\[(.*)\]\s*$/);
    if (header) group = header[1];
    else if (group === "Desktop Entry" && line.startsWith("Exec="))
      return line.slice("Exec=".length).trim();
  }
  throw new Error(`${desktopFile} has no Exec line`);
}

// An Exec value as its argument list: double quotes group, a backslash escapes inside quotes,
// field codes (%f, %U, …) stand for nothing when nothing is opened, and %% is a percent sign.
function execArgs(value) {
  const out = [];
  let cur = null;
  let quoted = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quoted) {
      if (c === "\\" && i + 1 < value.length) cur += value[++i];
      else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"') {
      quoted = true;
      cur ??= "";
    } else if (c === " ") {
      if (cur !== null) out.push(cur);
      cur = null;
    } else {
      cur = (cur ?? "") + c;
    }
  }
  if (quoted) throw new Error(`unterminated quote in Exec value: ${value}`);
  if (cur !== null) out.push(cur);
  return out
    .filter((a) => !/^%[fFuUdDnNickvm]$/.test(a))
    .map((a) => a.replace(/%%/g, "%"));
}

// A program name as the desktop resolves it: through PATH unless it names a path.
function resolveProgram(name) {
  if (name.includes("/")) return path.resolve(name);
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir || ".", name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      if (fs.statSync(p).isFile()) return p;
    } catch {}
  }
  throw new Error(`${name} is not on PATH`);
}

const checks = new Checks({ stopAtFailure: true });
const home = path.resolve(
  args.home || fs.mkdtempSync(path.join(os.tmpdir(), "vl-launch-")),
);
const outDir = path.resolve(args.out || home);
fs.mkdirSync(outDir, { recursive: true });
const waitMs = Number(args["wait-seconds"] || 30) * 1000;

const { server: nothing, origin } = await serveNothing();
const logFile = fs.createWriteStream(path.join(outDir, "launch-driver.log"));
let driver = null;
const watchdog = setTimeout(async () => {
  console.error("launch_e2e: overall time limit reached");
  await driver?.stop().catch(() => {});
  process.exit(1);
}, waitMs + 90000);

await checks.run("the program starts from its command line", async () => {
  const line = args.desktop ? execOf(args.desktop) : args.exec;
  assert.ok(line, "give --desktop FILE or --exec LINE");
  const [program, ...rest] = execArgs(line);
  const binary = resolveProgram(program);
  console.log(`starting ${binary} ${rest.join(" ")}`);
  driver = new Driver({
    driverPath: args.driver,
    binary,
    args: rest,
    env: windowEnv(home, origin),
    sessionTimeoutMs: waitMs,
    log: (s) => logFile.write(s),
  });
  await driver.start();
});

await checks.run(
  "the window shows the interface from the app's origin",
  async () => {
    await driver.waitForPage(
      `document.getElementById("root")?.children.length`,
    );
    assert.equal(
      await driver.run(`return location.href`),
      "vidlarn://localhost/",
    );
    assert.equal(
      await driver.run(`return __VL_IPC__.invoke("plugin:window|title")`),
      "Vidlarn",
    );
    assert.equal(
      await driver.run(`return __VL_IPC__.invoke("plugin:app|version")`),
      "0.3.4",
    );
    // The page's own scripts and styles came from the embedded files.
    const page = await driver.run(`return {
    scripts: [...document.scripts].map((s) => s.src).filter(Boolean),
    buttons: document.querySelectorAll("button").length,
  }`);
    assert.ok(
      page.scripts.length &&
        page.scripts.every((s) => s.startsWith("vidlarn://localhost/")),
      JSON.stringify(page),
    );
    assert.ok(page.buttons > 0, JSON.stringify(page));
    await driver.run(
      `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
    );
    fs.writeFileSync(
      path.join(outDir, "launch.png"),
      Buffer.from(await driver.get("/screenshot", 20000), "base64"),
    );
  },
);

await checks.run("the program made its data folder", async () => {
  assert.ok(
    fs.statSync(path.join(home, "data", "com.olvo.vidlarn")).isDirectory(),
  );
});

await driver?.stop().catch(() => {});
clearTimeout(watchdog);
nothing.close();
logFile.end();
checks.finish();
