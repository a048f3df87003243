// The whole edit cycle in the real Chromium with the keyboard alone: change a value on a tab and
// hear the status with the focus back on the pressed button, answer the slicer's two questions,
// discard one, the ticked and all changes, save, and restore a backup. Every page of the editor
// passes the shared checks, and the apply cycle works without the page script.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  announced,
  assertAccessible,
  assertNoSidewaysScroll,
  assertPageFrame,
  configWithProjects,
  focusedElement,
  launchApp,
  openFromFiles,
  pressEnterAndLand,
  pressEnterAndStay,
  recordStatusChanges,
  tabTo,
  typeInto,
} from "./harness.mjs";

const withProject = configWithProjects({ "bracket.3mf": "session_one_plate.3mf" });
const openProject = (app) => openFromFiles(app, "bracket.3mf");

async function freshPage(app, address) {
  return app.open(address, { beforeGoto: (_, context) => recordStatusChanges(context) });
}

describe("the edit cycle, keyboard only", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withProject });
    await openProject(app);
  });
  after(async () => {
    await app?.close();
  });

  test("a changed value is staged, announced, and the focus is back on Apply", async () => {
    const page = await freshPage(app, "/project/quality");
    try {
      await typeInto(page, "#f-layer_height", "0.16");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await announced(page), "1 change(s) staged. 1 in total waiting - review and save when ready.");
      assert.equal((await focusedElement(page)).id, "btn-apply-quality");
      assert.equal(await page.locator("#f-layer_height").inputValue(), "0.16");
      // The field is described as changed, so the mark is heard with it.
      const described = await page.locator("#f-layer_height").evaluate((field) =>
        field.getAttribute("aria-describedby").split(" ").map((id) => document.getElementById(id).textContent).join(" "));
      assert.match(described, /^changed, not saved yet /);
      assert.match(await page.locator("#nav-review").textContent(), /Review changes, 1 waiting/);
      // Applying the tab again as drawn changes nothing.
      await page.goto(app.url("/project/quality"));
      await tabTo(page, "#btn-apply-quality");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await announced(page), "Nothing changed on this tab. 1 change(s) still staged.");
    } finally {
      await page.close();
    }
  });

  test("a search says what it found where the focus lands", async () => {
    const page = await freshPage(app, "/project/all");
    try {
      await typeInto(page, "#q", "infill dens");
      await Promise.all([page.waitForURL((url) => url.searchParams.get("q") === "infill dens"), page.keyboard.press("Enter")]);
      await page.waitForLoadState("load");
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "search-results");
      assert.equal(await page.locator("#search-results").textContent(), "1 setting matches 'infill dens'.");
    } finally {
      await page.close();
    }
  });

  test("the millimetres-or-percent question and the infill question", async () => {
    const page = await freshPage(app, "/project/quality");
    try {
      await typeInto(page, "#f-max_travel_detour_distance", "150");
      await pressEnterAndLand(page, "/project/unit-question");
      assert.equal(await page.locator("h1").textContent(), "Parameter validation: Avoid crossing walls - max detour length");
      // The status of the staging is heard, and the focus is on the recommended answer.
      assert.match(await announced(page), /^1 change\(s\) staged\. \d+ in total waiting/);
      assert.equal((await focusedElement(page)).id, "btn-unit-yes");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await announced(page), "max_travel_detour_distance staged as 150%. 2 change(s) waiting - review and save when ready.");

      await page.goto(app.url("/project/strength"));
      await typeInto(page, "#f-sparse_infill_density", "100%");
      await pressEnterAndLand(page, "/project/infill-question");
      assert.equal(await page.locator("h1").textContent(), "Question from the slicer");
      await announced(page);
      assert.equal((await focusedElement(page)).id, "btn-infill-yes");
      await pressEnterAndLand(page, "/project/strength");
      assert.equal(await announced(page), "Infill pattern switched to rectilinear (zig-zag) - staged. 4 change(s) waiting - review and save when ready.");
    } finally {
      await page.close();
    }
  });

  test("discard one, the ticked, then all", async () => {
    const page = await freshPage(app, "/project/review");
    try {
      await tabTo(page, "#btn-discard-0");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await announced(page), "Discarded: Setting layer_height. You are back on the Quality tab.");

      await page.goto(app.url("/project/review"));
      await tabTo(page, 'input[name="drop"][value="1"]');
      await page.keyboard.press("Space");
      await tabTo(page, "#btn-discard-ticked");
      await pressEnterAndLand(page, "/project/review");
      assert.equal(await announced(page), "Discarded 1: Setting sparse_infill_density. 2 change(s) still staged.");

      await page.goto(app.url("/project/review"));
      await tabTo(page, "#btn-discard-all");
      await pressEnterAndLand(page, "/project/review");
      assert.equal(await announced(page),
        "All 2 staged changes discarded: Setting max_travel_detour_distance; Setting sparse_infill_pattern. Nothing is waiting now.");
      assert.equal(await page.getByText("No staged changes. Everything shown is saved.").count(), 1);
    } finally {
      await page.close();
    }
  });

  test("save, then restore the version before it", async () => {
    const page = await freshPage(app, "/project/quality");
    try {
      await typeInto(page, "#f-layer_height", "0.12");
      await pressEnterAndLand(page, "/project/quality");
      await tabTo(page, "#btn-save-all");
      await pressEnterAndLand(page, "/project/quality");
      assert.match(await announced(page), /^Saved and verified: 1 change written to bracket\.3mf\. The previous version is kept in the backups folder as bracket - before save .*\.3mf - see the Backups tab\.$/);
      assert.equal(await page.locator("#btn-save-all").isDisabled(), true);

      await page.goto(app.url("/project/backups"));
      await tabTo(page, "#btn-restore-0");
      await pressEnterAndLand(page, "/project/backups");
      assert.match(await announced(page), /^Restored the version from bracket - before save .*\.3mf\./);
      await page.goto(app.url("/project/quality"));
      assert.equal(await page.locator("#f-layer_height").inputValue(), "0.2");
    } finally {
      await page.close();
    }
  });
});

describe("staged changes are never dropped unasked", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: configWithProjects({ "bracket.3mf": "session_one_plate.3mf", "other.3mf": "session_two_plates.3mf" }) });
    await openFromFiles(app, "bracket.3mf");
  });
  after(async () => {
    await app?.close();
  });

  test("opening another project asks first, and saving is the answer in focus", async () => {
    const page = await freshPage(app, "/project/quality");
    try {
      await typeInto(page, "#f-layer_height", "0.16");
      await pressEnterAndLand(page, "/project/quality");
      await page.goto(app.url("/files"));
      await tabTo(page, 'form[action="/open"]:has(input[value$="/other.3mf"]) button');
      await Promise.all([page.waitForURL((url) => url.pathname === "/project/unsaved"), page.keyboard.press("Enter")]);
      await page.waitForLoadState("load");
      assert.equal(await page.locator("h1").textContent(), "Save the staged changes first?");
      assert.equal((await focusedElement(page)).id, "btn-unsaved-save");
      await assertAccessible(page, "the question before dropping changes");
      await assertPageFrame(page, "the question before dropping changes");
      await pressEnterAndLand(page, "/project/quality");
      assert.match(await announced(page), /^Saved and verified: 1 change written to bracket\.3mf\..*Opened other\.3mf\./);
    } finally {
      await page.close();
    }
  });
});

describe("values whose white space is part of them", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: configWithProjects({ "templates.3mf": "session_white_space.3mf" }) });
    await openFromFiles(app, "templates.3mf");
  });
  after(async () => {
    await app?.close();
  });

  // Chromium drops the line break after <textarea>, strips line breaks from one-line fields and
  // posts CR LF: none of that may turn an untouched template into a change.
  for (const key of ["machine_end_gcode", "change_filament_gcode", "filament_end_gcode", "machine_pause_gcode",
                     "layer_change_gcode", "before_layer_change_gcode"]) {
    test(`applying ${key} as drawn changes nothing`, async () => {
      const page = await freshPage(app, `/project/setting/${key}`);
      try {
        await tabTo(page, "#btn-apply-setting");
        await pressEnterAndLand(page, `/project/setting/${key}`);
        assert.equal(await announced(page), `${key} is unchanged.`);
      } finally {
        await page.close();
      }
    });
  }
});

describe("a refused field", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: configWithProjects({ "quality.3mf": "session_quality_tab.3mf" }) });
    await openFromFiles(app, "quality.3mf");
  });
  after(async () => {
    await app?.close();
  });

  // The words a screen reader joins to a field as its description.
  const descriptionOf = (page, selector) =>
    page.locator(selector).evaluate((field) =>
      field.getAttribute("aria-describedby").split(" ").map((id) => document.getElementById(id).textContent).join(" "));

  test("keeps every other typed value, and the focus lands on the error summary", async () => {
    const page = await freshPage(app, "/project/quality");
    try {
      await typeInto(page, "#f-line_width", "0.45");
      await page.locator("#f-seam_position").selectOption("random");
      await typeInto(page, "#f-layer_height", "0,16");
      await pressEnterAndStay(page);
      assert.equal((await focusedElement(page)).id, "error-summary-heading");
      assert.match(await page.locator("#error-summary").textContent(), /Nothing was staged: one field needs a fix/);
      assert.equal(await page.locator("#f-layer_height").inputValue(), "0,16");
      assert.equal(await page.locator("#f-line_width").inputValue(), "0.45");
      assert.equal(await page.locator("#f-seam_position").inputValue(), "random");
      assert.equal(await page.locator("#f-layer_height").getAttribute("aria-invalid"), "true");
      assert.match(await descriptionOf(page, "#f-layer_height"),
        /^Error: Layer height needs a number, such as 0.2 - "0,16" is not one. /);
      assert.match(await page.locator("#nav-review").textContent(), /none waiting/);
      // The summary's link puts the focus in the field, ready for the fix.
      await page.keyboard.press("Tab");
      assert.equal((await focusedElement(page)).tag, "a");
      await page.keyboard.press("Enter");
      assert.equal((await focusedElement(page)).id, "f-layer_height");
      await page.keyboard.press("Control+A");
      await page.keyboard.type("0.16");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await announced(page), "3 change(s) staged. 3 in total waiting - review and save when ready.");
      assert.equal(await page.locator("#error-summary").count(), 0);
    } finally {
      await page.close();
    }
  });

  test("on the one-setting page, the typed value stays and the summary takes the focus", async () => {
    const page = await freshPage(app, "/project/setting/initial_layer_print_height");
    try {
      await typeInto(page, "#f-initial_layer_print_height", "thin");
      await pressEnterAndStay(page);
      assert.equal((await focusedElement(page)).id, "error-summary-heading");
      assert.equal(await page.locator("#f-initial_layer_print_height").inputValue(), "thin");
      assert.match(await descriptionOf(page, "#f-initial_layer_print_height"), /^Error: First layer height needs a number/);
    } finally {
      await page.close();
    }
  });

  test("its page passes the shared checks", async () => {
    for (const options of [{ colorScheme: "light" }, { colorScheme: "dark" }, { viewport: { width: 320, height: 640 } }]) {
      const page = await app.open("/project/quality", options);
      try {
        await typeInto(page, "#f-layer_height", "fast");
        await typeInto(page, "#f-initial_layer_print_height", "thin");
        await pressEnterAndStay(page);
        const label = `refused Quality tab (${JSON.stringify(options)})`;
        if (options.viewport) {
          await assertNoSidewaysScroll(page, label);
        } else {
          await assertAccessible(page, label);
          await assertPageFrame(page, label);
        }
      } finally {
        await page.close();
      }
    }
  });
});

describe("without the page script", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withProject });
    await openProject(app);
  });
  after(async () => {
    await app?.close();
  });

  test("applying a tab still stages and shows the message", async () => {
    const page = await app.open("/project/quality", { javaScriptEnabled: false });
    try {
      await typeInto(page, "#f-layer_height", "0.16");
      await pressEnterAndLand(page, "/project/quality");
      assert.equal(await page.locator("#status").textContent(), "1 change(s) staged. 1 in total waiting - review and save when ready.");
    } finally {
      await page.close();
    }
  });
});

describe("every editor page passes the shared checks", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: withProject });
    await openProject(app);
    // Something staged, a backup, and both questions pending.
    const page = await app.open("/project/quality");
    await typeInto(page, "#f-layer_height", "0.16");
    await pressEnterAndLand(page, "/project/quality");
    await tabTo(page, "#btn-save-all");
    await pressEnterAndLand(page, "/project/quality");
    await page.goto(app.url("/project/strength"));
    await typeInto(page, "#f-sparse_infill_density", "100%");
    await pressEnterAndLand(page, "/project/infill-question");
    await page.goto(app.url("/project/quality"));
    await typeInto(page, "#f-max_travel_detour_distance", "150");
    await pressEnterAndLand(page, "/project/unit-question");
    await page.close();
  });
  after(async () => {
    await app?.close();
  });

  const PAGES = [
    "/project/quality",
    "/project/strength",
    "/project/support",
    "/project/all",
    "/project/all?q=infill",
    "/project/setting/filament_type",
    "/project/setting/machine_start_gcode",
    "/project/review",
    "/project/backups",
    "/project/infill-question?return_to=/project/strength",
    "/project/unit-question?key=max_travel_detour_distance&return_to=/project/quality",
    "/project/filaments",
    "/project/unsaved?then=close",
    "/project/unsaved?then=open&path=" + encodeURIComponent("/home/someone/Tolvane Projects/a_project_file_name_without_any_spaces_in_it_at_all.3mf"),
  ];
  for (const address of PAGES) {
    test(address, async () => {
      for (const colorScheme of ["light", "dark"]) {
        const page = await app.open(address, { colorScheme });
        try {
          assert.equal(page.lastAnswer.status(), 200);
          await assertAccessible(page, `${address} (${colorScheme})`);
          await assertPageFrame(page, address);
        } finally {
          await page.close();
        }
      }
      const narrow = await app.open(address, { viewport: { width: 320, height: 640 } });
      try {
        await assertNoSidewaysScroll(narrow, address);
      } finally {
        await narrow.close();
      }
    });
  }
});
