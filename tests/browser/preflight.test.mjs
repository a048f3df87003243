// The warnings before slicing on the Slice and send page, in the real Chromium with Bambu Studio
// configured: what the list says for projects of boxes whose problems are known, that a clean
// project is said to be clean, that staged changes hide the warnings, and that names are shown as
// typed, never as markup.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  assertAccessible,
  assertPageFrame,
  configWithProjects,
  launchApp,
  openFromFiles,
  pressEnterAndLand,
  typeInto,
} from "./harness.mjs";

const projects = configWithProjects(
  {
    "overhang.3mf": "preflight_overhang.3mf",
    "by_object.3mf": "preflight_by_object.3mf",
    "clean.3mf": "preflight_clean.3mf",
  },
  { slicer: "bambu" },
);

async function warningTexts(page) {
  return page.locator("ul.warnings > li").allTextContents();
}

describe("warnings before slicing", () => {
  let app;
  before(async () => {
    app = await launchApp({ config: projects });
  });
  after(async () => {
    await app?.close();
  });

  test("supports off under a wide cap: the overhang and the small foot are listed", async () => {
    await openFromFiles(app, "overhang.3mf");
    const page = await app.open("/project/send");
    try {
      assert.equal(await page.locator("h1").textContent(), "Slice and send");
      assert.equal(await page.getByRole("heading", { name: "Warnings before slicing" }).count(), 1);
      const texts = await warningTexts(page);
      assert.equal(texts.length, 2);
      assert.match(texts[0], /^Mushroom: supports are off, but about 16 square centimetres of it faces downward at less than 30 degrees from horizontal, your overhang angle threshold/);
      assert.match(texts[1], /^Mushroom stands on only about 1 square centimetre of plate \(its outline covers about 16 square centimetres\) and is 22 mm tall/);
      await assertAccessible(page, "Slice and send with warnings");
      await assertPageFrame(page, "Slice and send with warnings");
    } finally {
      await page.close();
    }
  });

  test("supports on, printed by object: no supports warning, the radius warning with the name as typed", async () => {
    await openFromFiles(app, "by_object.3mf");
    const page = await app.open("/project/send");
    try {
      const texts = await warningTexts(page);
      assert.ok(!texts.some((text) => text.includes("supports are off")), texts.join("\n"));
      const radius = texts.filter((text) => text.includes("clearance radius"));
      assert.equal(radius.length, 1, texts.join("\n"));
      assert.match(radius[0], /^Mushroom and Bracket <A> & B are only 3 mm apart, but by-object printing on this printer needs at least 35 mm between objects/);
      const markup = await page.locator("ul.warnings").innerHTML();
      assert.ok(markup.includes("Bracket &lt;A&gt; &amp; B"), markup);
      assert.equal(await page.locator("ul.warnings a, ul.warnings b").count(), 0);
      await assertAccessible(page, "Slice and send, by object");
    } finally {
      await page.close();
    }
  });

  test("a clean project is said to be clean, and staged changes hide the warnings", async () => {
    await openFromFiles(app, "clean.3mf");
    let page = await app.open("/project/send");
    try {
      assert.equal(await page.locator("ul.warnings").count(), 0);
      assert.match(await page.locator("main").textContent(), /Nothing to warn about: supports match the overhangs, nothing would be hit when printing one object at a time, and every object stands firmly on the plate within the printer's height\./);
      await assertAccessible(page, "Slice and send, nothing to warn about");
    } finally {
      await page.close();
    }

    page = await app.open("/project/quality");
    try {
      await typeInto(page, "#f-layer_height", "0.16");
      await pressEnterAndLand(page, "/project/quality");
    } finally {
      await page.close();
    }
    page = await app.open("/project/send");
    try {
      assert.equal(await page.locator("h1").textContent(), "Save before slicing");
      assert.equal(await page.getByText("Warnings before slicing").count(), 0);
      assert.equal(await page.getByText("Nothing to warn about", { exact: false }).count(), 0);
      await assertAccessible(page, "Save before slicing");
    } finally {
      await page.close();
    }
  });
});
