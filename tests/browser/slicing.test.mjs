// Slicing in the real Chromium with the keyboard alone: start a slice on the Slice and send page,
// follow the progress page (the page script polls the feed and moves on by itself) to the report,
// and read the report. The fake engine stands in for the slicer's.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  BUILD_DIR,
  assertAccessible,
  assertNoSidewaysScroll,
  assertPageFrame,
  configWithProjects,
  launchApp,
  openFromFiles,
  recordStatusChanges,
  tabTo,
  waitForAnnouncement,
} from "./harness.mjs";

const withFakeEngine = configWithProjects(
  { "bracket.3mf": "session_two_plates.3mf" },
  { slicer: "bambu", slicer_exe: path.join(BUILD_DIR, "fake_slicer_engine") },
);

describe("a slice from start to report, keyboard only", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withFakeEngine, env: { TOLVANE_FAKE_ENGINE: "good" } });
    await openFromFiles(app, "bracket.3mf");
  });
  after(async () => {
    await app?.close();
  });

  test("Slice now, the progress page, then the report", async () => {
    const page = await app.open("/project/send", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await assertAccessible(page, "Slice and send");
      await tabTo(page, "#btn-slice-now");
      await Promise.all([
        page.waitForURL((url) => url.pathname === "/project/slice-report", { timeout: 60000 }),
        page.keyboard.press("Enter"),
      ]);
      await page.waitForLoadState("load");
      assert.equal(await page.locator("h1").textContent(), "Sliced and ready to print");
      const summary = await page.locator("ul.summary").textContent();
      assert.match(summary, /Estimated print time: 1 hour 12 minutes/);
      assert.match(summary, /Filament used: 16\.8 g in total/);
      assert.match(await page.locator("main").textContent(), /Plate 2.*Print time 10 minutes, printing: Clip\./s);
      await assertAccessible(page, "slice report");
      await assertPageFrame(page, "slice report");

      await tabTo(page, "#btn-show-sliced");
      await Promise.all([page.waitForURL((url) => url.searchParams.has("msg")), page.keyboard.press("Enter")]);
      await waitForAnnouncement(page, "Opened File Explorer with bracket.gcode.3mf selected - Alt+Tab to it. Copy the file from there to wherever the printer reads it from.");
    } finally {
      await page.close();
    }
  });

  test("the pages reflow at 320 px", async () => {
    for (const address of ["/project/send", "/project/slice-report"]) {
      const page = await app.open(address, { viewport: { width: 320, height: 640 } });
      try {
        await assertNoSidewaysScroll(page, address);
      } finally {
        await page.close();
      }
    }
  });
});

describe("the progress page while the engine works", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withFakeEngine, env: { TOLVANE_FAKE_ENGINE: "long_run" } });
    await openFromFiles(app, "bracket.3mf");
  });
  after(async () => {
    await app?.close();
  });

  test("announces progress, is axe-clean, and cancels with the keyboard", async () => {
    const page = await app.open("/project/send", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await tabTo(page, "#btn-slice-now");
      await Promise.all([page.waitForURL((url) => url.pathname === "/project/slicing"), page.keyboard.press("Enter")]);
      await page.waitForLoadState("load");
      assert.match(await page.locator("#slice-line").textContent(), /^Slicing\.\.\. \d+ seconds? elapsed\.$/);
      await assertAccessible(page, "slicing progress");
      await assertPageFrame(page, "slicing progress");
      await tabTo(page, "#btn-slice-cancel");
      await Promise.all([page.waitForURL((url) => url.pathname === "/project/slice-report"), page.keyboard.press("Enter")]);
      await waitForAnnouncement(page, "Slicing cancelled.");
      assert.equal(await page.locator("h1").textContent(), "Slicing cancelled");
      await assertAccessible(page, "slice cancelled");
    } finally {
      await page.close();
    }
  });
});
