// The Orca screen reader with its default settings, inside the private display and D-Bus session
// of speech_session.sh, its speech written to a file instead of a sound device: what a blind user
// would hear, as text. Orca's own wording follows its version, so walks assert short phrases.

import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const CAPTURE = path.join(HERE, "capture");

// Speech has ended when nothing new was said for this long.
export const SETTLE_MS = Number(process.env.TOLVANE_SPEECH_SETTLE_MS || 1500);
// Waiting is no measurement: these only keep a broken set-up from hanging the run.
const START_LIMIT_MS = 30000;
const STEP_LIMIT_MS = 30000;

// A control read as its role alone ("push button.": the period ends a focus presentation) has no
// name a user could go by. The status region is left out: Orca presents it as "statusbar." alone
// when it takes the focus before Orca has finished loading the page, message or not, and reads the
// message after; the walks listen for the message itself.
const ROLE_ONLY = /^(push button|toggle button|entry|password text|link|visited link|radio button|check box|combo box|spin button|slider|menu button|image|image link)\.$/i;

export class ScreenReader {
  constructor(run) {
    this.run = run;
    this.spoken = path.join(run, "spoken.txt");
    this.children = [];
  }

  start(command, args, name, env = process.env) {
    const child = spawn(command, args, { env, stdio: "ignore", detached: true });
    child.on("error", () => {});
    this.children.push(child);
    return child;
  }

  // Every utterance so far, in order.
  utterances() {
    if (!existsSync(this.spoken)) return [];
    return readFileSync(this.spoken, "utf8")
      .split("\n")
      .filter((line) => line.split(" ", 2)[1] === "SAY")
      .map((line) => line.slice(line.indexOf(" SAY ") + 5).trim())
      .filter((text) => text !== "");
  }

  // Where the speech stands now; heardSince(mark) gives what was said after it.
  mark() {
    return this.utterances().length;
  }

  heardSince(mark) {
    return this.utterances().slice(mark);
  }

  // Waits until nothing new has been said for SETTLE_MS (and, with `first`, until an utterance
  // matching it has been said after `mark`).
  async settle({ mark = 0, first = null, limit = STEP_LIMIT_MS } = {}) {
    const begun = Date.now();
    let size = -1;
    let changed = Date.now();
    while (Date.now() - begun < limit) {
      const now = existsSync(this.spoken) ? statSync(this.spoken).size : 0;
      if (now !== size) {
        size = now;
        changed = Date.now();
      }
      const seen = !first || this.heardSince(mark).some((text) => first.test(text));
      if (seen && Date.now() - changed >= SETTLE_MS) return true;
      await sleep(100);
    }
    return false;
  }

  // Ends what it started. Orca can hang on its way out while it still talks to a browser that is
  // closing; after a moment it is killed.
  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      signalGroup(child, "SIGTERM");
      const forced = setTimeout(() => signalGroup(child, "SIGKILL"), 3000);
      await ended;
      clearTimeout(forced);
    }
  }
}

function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

// Starts openbox, speech-dispatcher and Orca in the session of speech_session.sh; resolves once
// Orca has said "Screen reader on", its greeting when its speech works.
export async function startScreenReader() {
  const run = process.env.TOLVANE_SPEECH_RUN;
  if (!run || !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS)
    throw new Error("the speech walks run inside tests/speech/speech_session.sh");
  const reader = new ScreenReader(run);
  const config = path.join(run, "config");
  mkdirSync(path.join(config, "speech-dispatcher", "modules"), { recursive: true });
  mkdirSync(path.join(run, "orca"), { recursive: true });
  copyFileSync(path.join(CAPTURE, "speechd.conf"), path.join(config, "speech-dispatcher", "speechd.conf"));
  copyFileSync(path.join(CAPTURE, "capture.conf"), path.join(config, "speech-dispatcher", "modules", "capture.conf"));
  copyFileSync(path.join(CAPTURE, "orca-settings.conf"), path.join(run, "orca", "user-settings.conf"));
  const env = { ...process.env, HOME: run, XDG_CONFIG_HOME: config, LANG: "C.UTF-8",
                TOLVANE_SAY: path.join(CAPTURE, "say.sh"), TOLVANE_SPOKEN: reader.spoken };

  reader.start("openbox", [], "openbox", env);
  // Started in the foreground here rather than left to Orca to spawn: a daemon that forks itself
  // away sometimes fails to, and Orca then stays mute.
  const socket = path.join(process.env.XDG_RUNTIME_DIR, "speech-dispatcher", "speechd.sock");
  mkdirSync(path.dirname(socket), { recursive: true });
  reader.start("speech-dispatcher", ["-s", "-t", "0", "-c", "unix_socket", "-S", socket], "speech-dispatcher", env);
  for (let waited = 0; !existsSync(socket) && waited < START_LIMIT_MS; waited += 100) await sleep(100);
  for (let attempt = 1; attempt <= 2; attempt++) {
    const mark = reader.mark();
    const orca = reader.start("orca", ["--replace", "-u", path.join(run, "orca")], "orca", env);
    if (await reader.settle({ mark, first: /Screen reader on/, limit: START_LIMIT_MS })) return reader;
    try {
      process.kill(-orca.pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  await reader.stop();
  throw new Error("Orca never spoke: speech does not work in this session");
}

// The utterances that are a role alone: a control without a name.
export function roleAlone(utterances) {
  return utterances.filter((text) => ROLE_ONLY.test(text.trim()));
}
