// The page script's behaviours on the feature pages, on stand-ins that carry the same ids and
// attributes: the slicer choice on Settings, the support dialog, and the pages that follow a
// background feed. The feeds are answered by the test, which sets each answer and waits for the page
// to act on it.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { fakeFeed, focusedElement, launchApp, waitForText } from "./harness.mjs";

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

// Opens `path` with the feed at `feedPath` answering `first` from the start.
async function openWithFeed(path, feedPath, first) {
  let feed;
  const page = await app.open(path, {
    beforeGoto: async (_, context) => {
      feed = await fakeFeed(context, feedPath, first);
    },
  });
  return { page, feed };
}

async function textOf(page, selector) {
  return (await page.locator(selector).textContent()).trim();
}

describe("Settings: the program path follows the chosen slicer", () => {
  // arrow presses from the checked first radio, the path the field should take, words of the note
  const CASES = [
    { name: "a slicer with a known program", presses: 1, exe: "/usr/bin/prusa-slicer", note: ["PrusaSlicer", "/usr/bin/prusa-slicer"] },
    { name: "a slicer with no program found", presses: 2, exe: "", note: ["OrcaSlicer", "No program"] },
  ];
  for (const entry of CASES) {
    test(entry.name, async () => {
      const page = await app.open("/test/settings");
      try {
        await page.locator('input[name="slicer"]:checked').focus();
        for (let i = 0; i < entry.presses; i += 1) await page.keyboard.press("ArrowDown");
        assert.equal(await page.locator("#slicer_exe").inputValue(), entry.exe);
        const note = await textOf(page, "#exe-note");
        for (const words of entry.note) assert.ok(note.includes(words), `the note "${note}" names ${words}`);
      } finally {
        await page.close();
      }
    });
  }
});

describe("Home: the support dialog", () => {
  test("opens as a modal dialog on its first button, and Escape answers Not now", async () => {
    const page = await app.open("/test/coffee");
    try {
      await page.waitForFunction(() => document.getElementById("coffee-dialog").matches(":modal"));
      assert.equal((await focusedElement(page)).id, "coffee-open");
      const [answer] = await Promise.all([
        page.waitForRequest((request) => request.method() === "POST"),
        page.keyboard.press("Escape"),
      ]);
      assert.equal(new URL(answer.url()).pathname, "/coffee/later");
      // Closing a page while its post is still landing can leave Chromium's close waiting forever.
      await page.waitForURL((url) => url.pathname === "/" && url.searchParams.has("msg"));
    } finally {
      await page.close();
    }
  });

  test("without the script it is part of the page, its buttons reachable", async () => {
    const page = await app.open("/test/coffee", { javaScriptEnabled: false });
    try {
      assert.ok(await page.locator("#coffee-dialog").isVisible());
      assert.ok(await page.locator("#coffee-later").isVisible());
    } finally {
      await page.close();
    }
  });
});

test("Waiting page: a found project is said and its link shown", async () => {
  const { page, feed } = await openWithFeed("/test/waiting", "/api/watch", { found: false, name: null });
  try {
    assert.ok(await page.locator("#open-found-link").isHidden());
    feed.set({ found: true, name: "benchy <1>.3mf" });
    await page.locator("#open-found-link").waitFor({ state: "visible" });
    const line = await textOf(page, "#watch-line");
    assert.ok(line.includes("benchy <1>.3mf"), `the line names the file: ${line}`);
    assert.equal(await page.locator("#watch-line *").count(), 0, "the file name stays text");
  } finally {
    await page.close();
  }
});

describe("Slicing and building: the job's sentence, then where the job ended", () => {
  const CASES = [
    { name: "slicing", path: "/test/slicing", feed: "/api/slice", line: "#slice-line", text: "Slicing... 3 seconds elapsed." },
    { name: "building", path: "/test/building", feed: "/api/build", line: "#build-line", text: "Checking the built project. 12 seconds so far." },
  ];
  for (const entry of CASES) {
    test(entry.name, async () => {
      const { page, feed } = await openWithFeed(entry.path, entry.feed, { status: "running", elapsed: 3, text: entry.text, next: null });
      try {
        await waitForText(page, entry.line, entry.text);
        feed.set({ status: "done", elapsed: 4, text: "Finished.", next: "/test/form" });
        await page.waitForURL((url) => url.pathname === "/test/form");
      } finally {
        await page.close();
      }
    });
  }

  test("a job that is gone sends the page back to its own address", async () => {
    const { page, feed } = await openWithFeed("/test/say?to=/test/slicing&text=Slicing%20is%20already%20running.", "/api/slice", { status: "none" });
    try {
      // Without the message: reloading must not announce it a second time.
      await page.waitForURL((url) => url.pathname === "/test/slicing" && !url.search);
      assert.ok(feed.requests >= 1);
    } finally {
      await page.close();
    }
  });
});

describe("Printer status page", () => {
  const printing = {
    ok: true,
    phase: "printing",
    done: false,
    lines: ["The printer is printing.", "Current job: box.gcode.", "Progress: 40 percent.", "Time left: about 2 hours.", "Nozzle 215 degrees."],
  };

  test("the list and the progress line follow the printer until the print ends", async () => {
    const { page, feed } = await openWithFeed("/test/printer", "/api/printer", printing);
    try {
      await waitForText(page, "#printer-line", "The printer is printing. Progress: 40 percent. Time left: about 2 hours.");
      assert.deepEqual(await page.locator("#printer-lines li").allTextContents(), printing.lines);
      feed.set({ ok: true, phase: "finished", done: true, lines: ["The printer is finished."] });
      await waitForText(page, "#printer-alert", "The print has finished.");
      assert.deepEqual(await page.locator("#printer-lines li").allTextContents(), ["The printer is finished."]);
    } finally {
      await page.close();
    }
  });

  test("a printer that does not answer is said in words", async () => {
    const { page } = await openWithFeed("/test/printer", "/api/printer", { ok: false, error: "The printer did not answer at 192.168.1.20." });
    try {
      await page.waitForFunction(() => document.getElementById("printer-line").textContent.includes("192.168.1.20"));
      assert.equal(await textOf(page, "#printer-alert"), "");
    } finally {
      await page.close();
    }
  });
});

test("Printer control page: new events join the list, the end interrupts", async () => {
  const first = { when: "10:00:00", kind: "started", message: "Home: sending 1 command line to the printer." };
  const uploaded = { when: "10:00:01", kind: "uploaded", message: "Uploaded as tolvane/home.gcode." };
  const finished = { when: "10:00:09", kind: "finished", message: "Home: done." };
  const cleaned = { when: "10:00:10", kind: "cleaned", message: "Removed tolvane/home.gcode from the printer." };
  const snapshot = (events, running) => ({
    ok: true, name: "Home", started_at: "10:00", running, done: !running, result: running ? null : "finished",
    state: "IDLE", attention: false, events, text: events[events.length - 1].message,
  });
  const { page, feed } = await openWithFeed("/test/control", "/api/control", snapshot([first, uploaded], true));
  try {
    await waitForText(page, "#control-line", uploaded.message);
    feed.set(snapshot([first, uploaded, finished, cleaned], false));
    await waitForText(page, "#control-alert", finished.message);
    assert.equal(await textOf(page, "#control-line"), cleaned.message);
    assert.deepEqual(
      await page.locator("#control-events li").allTextContents(),
      [first, uploaded, finished, cleaned].map((event) => `${event.when} ${event.message}`),
    );
  } finally {
    await page.close();
  }
});
