// The program as a user starts it, heard through Orca: Tolvane opens its own window (an app
// window of Debian's Chromium), the first setup is named on landing, a slicer is chosen and the
// setup finished with the keyboard alone, and the status of that post is heard. Closing the window
// ends the program.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { BUILD_DIR, CHROMIUM, CHROMIUM_ARGS } from "../browser/harness.mjs";
import { startScreenReader } from "./screen_reader.mjs";
import { Walk } from "./walk.mjs";

// Presses Tab until Orca names the control that `wanted` matches.
async function tabTo(walk, wanted, limit = 30) {
  for (let presses = 0; presses < limit; presses += 1) {
    const heard = await walk.key("Tab");
    if (heard.some((text) => wanted.test(text))) return;
  }
  assert.fail(`${wanted} was not reached with Tab:\n${walk.transcript()}`);
}

describe("the program's own window, heard", () => {
  let reader;
  let home;
  let program;
  let ended;
  before(async () => {
    reader = await startScreenReader();
    home = mkdtempSync(path.join(tmpdir(), "tolvane-window-"));
    // The tests may run as root, where Chromium starts only without its sandbox; the program
    // itself never adds that.
    const browser = path.join(home, "chromium");
    writeFileSync(browser, `#!/bin/sh\nexec ${CHROMIUM} ${CHROMIUM_ARGS.join(" ")} "$@"\n`);
    chmodSync(browser, 0o755);
  });

  function startTolvane() {
    const env = { ...process.env, HOME: home, APPDATA: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                  XDG_DATA_HOME: path.join(home, "data"), LC_ALL: "de_DE.UTF-8",
                  TOLVANE_APP_BROWSER: path.join(home, "chromium") };
    program = spawn(path.join(BUILD_DIR, "tolvane"), [], { env, stdio: "ignore" });
    ended = new Promise((resolve) => program.once("exit", (code, signal) => resolve({ code, signal })));
  }
  after(async () => {
    if (program && program.exitCode === null && program.signalCode === null) program.kill("SIGKILL");
    // Its window's browser too, which runs apart from it.
    if (home) spawnSync("pkill", ["-KILL", "-f", home]);
    await reader?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test("the first setup is named on landing, finished with the keyboard, and its status heard", async () => {
    const walk = new Walk(reader, null);
    await walk.step("start Tolvane", async () => startTolvane(), /Finished loading Setup/);
    walk.heard(["Welcome to Tolvane"]);
    walk.notHeard("statusbar");
    await tabTo(walk, /Bambu Studio/);
    // In Orca's browse mode the arrows move the reading place, and space chooses.
    await walk.key("Down Down Down");
    walk.heard(["PrusaSlicer"]);
    await walk.key("space");
    walk.heard(["selected"]);
    await tabTo(walk, /Finish setup/);
    await walk.submit(/Setup complete/);
    walk.heard(["Setup complete. Tolvane is ready to use."]);
    walk.assertEveryControlNamed();

    await walk.key("ctrl+w");
    assert.deepEqual(await ended, { code: 0, signal: null }, "closing the window ends Tolvane");
  });
});
