// A keyboard walk through Tolvane's pages while Orca listens: real key presses from the X server
// (as a user's keyboard gives them, so Orca sees them too), and after each step what Orca said,
// once it has fallen silent.
//
// The pages are shown in a Chromium app window, as the program's own window shows them: no
// address bar, so no key of the walk can land anywhere but in the page.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

import { CHROMIUM, CHROMIUM_ARGS, startServer } from "../browser/harness.mjs";
import { roleAlone } from "./screen_reader.mjs";

// The server (options as startServer's) and one app window on it, already past the access address.
export async function launchSpeakingApp(options = {}) {
  const server = await startServer(options);
  const profile = mkdtempSync(path.join(tmpdir(), "tolvane-speech-profile-"));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.TOLVANE_CHROMIUM || CHROMIUM,
      headless: false,
      viewport: null,
      // Chromium exposes its pages to the desktop's accessibility bus only when asked.
      args: [`--app=${server.address}`, "--force-renderer-accessibility", "--window-size=1280,1000", ...CHROMIUM_ARGS],
    });
    const page = context.pages()[0] ?? (await context.waitForEvent("page"));
    await page.waitForURL((url) => url.pathname === "/" || url.pathname === "/setup");
    return new SpeakingApp(server, context, page, profile);
  } catch (error) {
    await server.stop();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
}

class SpeakingApp {
  constructor(server, context, page, profile) {
    Object.assign(this, { server, context, page, profile });
    this.origin = new URL(server.address).origin;
  }

  url(pathAndQuery) {
    return new URL(pathAndQuery, this.origin).href;
  }

  // A browser that does not close in a while (it can wait on the screen reader) is killed.
  async close() {
    let timer;
    const closed = this.context.close().catch(() => {}).then(() => false);
    const late = await Promise.race([closed, new Promise((resolve) => (timer = setTimeout(resolve, 10000, true)))]);
    clearTimeout(timer);
    if (late) spawnSync("pkill", ["-KILL", "-f", `--user-data-dir=${this.profile}`]);
    await this.server.stop();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// Utterances as one lower-case text with single spaces.
function spoken(utterances) {
  return utterances.join(" ").replace(/\s+/g, " ").trim().toLowerCase();
}

export class Walk {
  constructor(reader, page) {
    this.reader = reader;
    this.page = page;
    // Everything heard in this walk, step by step, for the message of a failed check.
    this.log = [];
  }

  // Opens `pathAndQuery` in the app window and waits until Orca has finished reading it in.
  static async begin(reader, app, pathAndQuery) {
    const walk = new Walk(reader, app.page);
    await walk.step(`open ${pathAndQuery}`, () => app.page.goto(app.url(pathAndQuery)), /Finished loading/);
    return walk;
  }

  // Does `action`, then waits until Orca has been silent a while (and has said something matching
  // `first`, when given). Returns what was said.
  async step(what, action, first = null) {
    const mark = this.reader.mark();
    await action();
    await this.reader.settle({ mark, first });
    const heard = this.reader.heardSince(mark);
    this.log.push({ what, heard });
    return heard;
  }

  // Presses keys as the X server's keyboard does ("Tab", "shift+Tab", "Return", "space").
  async key(keys, first = null) {
    return this.step(`key ${keys}`, async () => execFileSync("xdotool", ["key", "--delay", "80", ...keys.split(" ")]), first);
  }

  async type(text) {
    return this.step(`type ${text}`, async () => execFileSync("xdotool", ["type", "--delay", "40", text]));
  }

  // Puts the focus on a control, as the Tab key would have.
  async focus(selector) {
    return this.step(`focus ${selector}`, () => this.page.focus(selector));
  }

  // Presses Return on the focused control and waits for the next page to be read in.
  async submit(first = /Finished loading/) {
    return this.key("Return", first);
  }

  transcript() {
    return this.log.map(({ what, heard }) => `== ${what}\n${heard.map((text) => `   ${text}`).join("\n")}`).join("\n");
  }

  // The last step's speech holds each phrase (case and the cuts between utterances aside), in that
  // order. Orca may say one sentence after another as separate utterances.
  heard(phrases, heard = this.log.at(-1).heard) {
    const said = spoken(heard);
    let from = 0;
    for (const phrase of phrases) {
      const at = said.indexOf(spoken([phrase]), from);
      assert.ok(at >= 0, `"${phrase}" was not heard (in this order) after "${this.log.at(-1).what}":\n${this.transcript()}`);
      from = at + phrase.length;
    }
  }

  notHeard(phrase, heard = this.log.at(-1).heard) {
    const said = spoken(heard);
    assert.ok(!said.includes(spoken([phrase])), `"${phrase}" was heard after "${this.log.at(-1).what}":\n${this.transcript()}`);
  }

  // No control of the whole walk was read as its role alone.
  assertEveryControlNamed() {
    const bare = this.log.flatMap(({ what, heard }) => roleAlone(heard).map((text) => `${text} (after ${what})`));
    assert.deepEqual(bare, [], `read as a role alone:\n${this.transcript()}`);
  }
}
