// The pages outside the editor in the real Chromium: the first setup, opening a project from the
// Files page and from the recent list, closing it, reading and emptying the log, all with the
// keyboard alone; and the checks every page must pass on each of them.

import assert from "node:assert/strict";
import { copyFileSync, existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  announced,
  assertAccessible,
  assertNoSidewaysScroll,
  assertPageFrame,
  completeConfig,
  configWithProjects,
  fixtureProjects,
  focusedElement,
  launchApp,
  pressEnterAndStay,
  recordStatusChanges,
  submitWithKeyboard,
  tabTo,
  typeInto,
} from "./harness.mjs";

// A complete configuration whose projects folder holds two fixture projects.
const withProjects = configWithProjects({
  "session_two_plates.3mf": "session_two_plates.3mf",
  "session_one_plate.3mf": "session_one_plate.3mf",
});

const openButton = (name) => `form[action="/open"]:has(input[value$="/${name}"]) button`;

describe("the first start, keyboard only", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: null });
  });
  after(async () => {
    await app?.close();
  });

  test("the setup asks three questions and saves the answers", async () => {
    const page = await app.open("/", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      assert.equal(new URL(page.url()).pathname, "/setup");
      assert.equal(await page.locator("h1").textContent(), "Welcome to Tolvane - one-minute setup");
      await assertAccessible(page, "first setup");
      // The checked radio takes the focus; the arrow keys choose another slicer.
      await tabTo(page, 'input[name="slicer"]');
      while (!(await page.locator('input[name="slicer"][value="prusa"]').isChecked())) await page.keyboard.press("ArrowDown");
      await tabTo(page, "#slicer_exe");
      await page.keyboard.press("Control+A");
      await page.keyboard.type("/usr/bin/prusa-slicer");
      await submitWithKeyboard(page, "#btn-finish-setup");
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await announced(page), "Setup complete. Tolvane is ready to use.");
      assert.match(await page.locator(".hero").textContent(), /Active slicer: PrusaSlicer - changeable any time/);
    } finally {
      await page.close();
    }
  });
});

describe("settings the server refuses or fills in", () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  const clear = async (page, selector) => {
    await tabTo(page, selector);
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
  };

  const chooseSlicer = async (page, id) => {
    await tabTo(page, 'input[name="slicer"]');
    while (!(await page.locator(`input[name="slicer"][value="${id}"]`).isChecked())) await page.keyboard.press("ArrowDown");
  };

  test("an empty program path is found by itself, or refused with the reason and what was typed", async () => {
    if (!existsSync("/usr/bin/prusa-slicer")) return;
    const page = await app.open("/setup", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await chooseSlicer(page, "prusa");
      await clear(page, "#slicer_exe");
      await submitWithKeyboard(page, "#btn-finish-setup");
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await announced(page),
        "Setup complete. Tolvane is ready to use. Tolvane found PrusaSlicer at /usr/bin/prusa-slicer by itself.");

      await page.goto(app.url("/setup"));
      await chooseSlicer(page, "creality");
      assert.equal(await page.locator("#slicer_exe").getAttribute("aria-required"), "true");
      await typeInto(page, "#slicer_exe", "/nowhere/CrealityPrint");
      await pressEnterAndStay(page);
      assert.equal((await focusedElement(page)).id, "error-summary-heading");
      assert.match(await page.locator("#error-summary").textContent(), /Nothing was saved: one field needs a fix/);
      assert.match(await page.locator("#e-slicer_exe").textContent(), /The slicer program was not found at that path/);
      assert.equal(await page.locator("#slicer_exe").inputValue(), "/nowhere/CrealityPrint");
      assert.ok(await page.locator('input[name="slicer"][value="creality"]').isChecked());
      await assertAccessible(page, "refused settings");

      await clear(page, "#slicer_exe");
      await pressEnterAndStay(page);
      assert.match(await page.locator("#e-slicer_exe").textContent(),
        /Tolvane did not find Creality Print in the standard install places\. Type the full path of its program\./);
    } finally {
      await page.close();
    }
  });
});

describe("projects, keyboard only", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withProjects });
  });
  after(async () => {
    await app?.close();
  });

  test("open from the Files page, then from the recent list, then close", async () => {
    const page = await app.open("/files", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await submitWithKeyboard(page, openButton("session_two_plates.3mf"));
      assert.equal(new URL(page.url()).pathname, "/project/quality");
      const opened = await announced(page);
      assert.ok(opened.startsWith("Opened session_two_plates.3mf. 2 objects: Part 2, Part 4"), opened);
      assert.equal((await focusedElement(page)).id, "status");
      assert.match(await page.getByRole("banner").textContent(), /Editing: session_two_plates\.3mf/);

      await page.goto(app.url("/"));
      const recent = page.locator('h2:text-is("Recent projects") + ul.plain-list button');
      assert.equal(await recent.count(), 1);
      assert.match(await recent.first().textContent(), /^session_two_plates\.3mf - last saved \d{4}-\d\d-\d\d \d\d:\d\d$/);
      await submitWithKeyboard(page, openButton("session_two_plates.3mf"));
      assert.ok((await announced(page)).startsWith("Opened session_two_plates.3mf."));

      await page.goto(app.url("/project/quality"));
      await submitWithKeyboard(page, "#btn-close-project");
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await announced(page), "Project closed.");
    } finally {
      await page.close();
    }
  });

  test("a path typed on the Files page that is no project says why", async () => {
    const page = await app.open("/files", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await submitWithKeyboard(page, "#path", "/nowhere/lost.3mf");
      assert.equal(await announced(page), "Problem: File not found: /nowhere/lost.3mf");
    } finally {
      await page.close();
    }
  });

  test("the log is read and emptied", async () => {
    const page = await app.open("/diagnostics", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      assert.match(await page.locator("pre.diagnostics-log").textContent(), /Opened session_two_plates\.3mf \(written by /);
      await submitWithKeyboard(page, "#btn-clear-log");
      assert.equal(await announced(page), "The diagnostics log is now empty.");
      assert.equal((await focusedElement(page)).id, "btn-clear-log");
      assert.equal(await page.locator("pre.diagnostics-log").count(), 0);
      assert.equal(await page.locator("main p", { hasText: "The log is empty" }).textContent(),
        "The log is empty - nothing noteworthy has happened yet.");
    } finally {
      await page.close();
    }
  });
});

describe("a file name that is not UTF-8", () => {
  let app;
  before(async () => {
    // "café.3mf" as an old Windows program would have named it: one byte 0xE9 for the "é".
    const withLatinName = (home) => {
      const config = configWithProjects({})(home);
      copyFileSync(path.join(fixtureProjects(), "session_one_plate.3mf"),
        Buffer.concat([Buffer.from(config.projects_dir + "/caf"), Buffer.from([0xe9]), Buffer.from(".3mf")]));
      return config;
    };
    app = await launchApp({ config: withLatinName });
  });
  after(async () => {
    await app?.close();
  });

  test("is listed readably and opens", async () => {
    const page = await app.open("/files", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      const button = 'form.inline-form[action="/open"] button';
      assert.match(await page.locator(button).textContent(), /^café\.3mf - saved \d{4}-/);
      await submitWithKeyboard(page, button);
      assert.equal(new URL(page.url()).pathname, "/project/quality");
      assert.ok((await announced(page)).startsWith("Opened café.3mf. 1 object: Bracket & clip"));
      assert.match(await page.getByRole("banner").textContent(), /Editing: café\.3mf/);
    } finally {
      await page.close();
    }
  });
});

describe("every page passes the shared checks", () => {
  let app;
  let dialogApp;
  before(async () => {
    app = await launchApp({ config: withProjects });
    // A week and more after the first start: the support dialog is due.
    dialogApp = await launchApp({
      config: (home) => ({ ...completeConfig(home), first_run: "2026-12-01T10:00:00" }),
      clock: "2026-12-24T10:00:00",
    });
    // An open project for the overview page.
    const page = await app.open("/files");
    await submitWithKeyboard(page, openButton("session_one_plate.3mf"));
    await page.close();
  });
  after(async () => {
    await app?.close();
    await dialogApp?.close();
  });

  const PAGES = [
    { name: "home", path: "/" },
    { name: "home with the support dialog", path: "/", dialog: true },
    { name: "files", path: "/files" },
    { name: "settings", path: "/setup" },
    { name: "diagnostics", path: "/diagnostics" },
    { name: "project overview", path: "/project/quality" },
  ];
  for (const entry of PAGES) {
    test(entry.name, async () => {
      const owner = entry.dialog ? dialogApp : app;
      for (const colorScheme of ["light", "dark"]) {
        const page = await owner.open(entry.path, { colorScheme });
        try {
          assert.equal(page.lastAnswer.status(), 200);
          assert.equal(new URL(page.url()).pathname, entry.path);
          if (entry.dialog) assert.ok(await page.locator("#coffee-dialog").isVisible(), "the dialog shows");
          await assertAccessible(page, `${entry.name} (${colorScheme})`);
          await assertPageFrame(page, entry.name);
        } finally {
          await page.close();
        }
      }
      const narrow = await owner.open(entry.path, { viewport: { width: 320, height: 640 } });
      try {
        await assertNoSidewaysScroll(narrow, entry.name);
      } finally {
        await narrow.close();
      }
    });
  }

  test("the support dialog's answer rests it and names the page opened", async () => {
    const page = await dialogApp.open("/", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      assert.equal((await focusedElement(page)).id, "coffee-open");
      await Promise.all([page.waitForURL((url) => url.searchParams.has("msg")), page.keyboard.press("Enter")]);
      assert.equal(await announced(page), "Opened www.buymeacoffee.com/tolvane in your web browser - thank you!");
      assert.equal(await page.locator("#coffee-dialog").count(), 0);
      assert.match(dialogApp.server.stderr(), /would open in the browser: https:\/\/www\.buymeacoffee\.com\/tolvane/);
    } finally {
      await page.close();
    }
  });
});
