// What a blind user hears through Orca while editing a project: opening it from the Files page, a
// refused value, a staged change, the slicer's two questions, saving, slicing with the fake
// engine through the progress page to the report, and the diagnostics log.

import path from "node:path";
import { after, before, describe, test } from "node:test";

import { BUILD_DIR, configWithProjects } from "../browser/harness.mjs";
import { startScreenReader } from "./screen_reader.mjs";
import { launchSpeakingApp, Walk } from "./walk.mjs";

const withFakeEngine = configWithProjects(
  { "bracket.3mf": "session_two_plates.3mf" },
  { slicer: "bambu", slicer_exe: path.join(BUILD_DIR, "fake_slicer_engine") },
);

// Orca reads most punctuation as words ("bracket dot 3mf dash saved"), so the walks listen for
// phrases without it.

// Selects what a field holds and types `text` in its place.
async function retype(walk, selector, text) {
  await walk.focus(selector);
  await walk.key("ctrl+a");
  await walk.type(text);
}

describe("editing a project, heard", () => {
  let reader;
  let app;
  before(async () => {
    reader = await startScreenReader();
    app = await launchSpeakingApp({ config: withFakeEngine, env: { TOLVANE_FAKE_ENGINE: "good" } });
  });
  after(async () => {
    await app?.close();
    await reader?.stop();
  });

  // Each walk goes on from where the one before left the project.
  test("opening a project from the Files page", async () => {
    const walk = await Walk.begin(reader, app, "/files");
    walk.heard(["Open a project"]);
    walk.notHeard("statusbar");
    await walk.focus('form[action="/open"]:has(input[value$="/bracket.3mf"]) button');
    walk.heard(["bracket", "saved"]);
    await walk.submit(/Opened bracket/);
    walk.heard(["Opened bracket"]);
    walk.assertEveryControlNamed();
  });

  test("a refused value, then a staged change", async () => {
    const walk = await Walk.begin(reader, app, "/project/quality");
    walk.heard(["Quality"]);
    await retype(walk, "#f-layer_height", "fast");
    await walk.submit(/Nothing was staged/);
    // The summary takes the focus and says what is wrong; the field says it again.
    walk.heard(["Nothing was staged", "Layer height needs a number"]);
    await walk.focus("#f-layer_height");
    walk.heard(["Layer height", "fast", "Layer height needs a number"]);
    await walk.key("ctrl+a");
    await walk.type("0.16");
    await walk.submit(/staged/);
    walk.heard(["staged", "in total waiting"]);
    walk.assertEveryControlNamed();
  });

  test("the slicer's two questions: the recommended answer is heard first", async () => {
    const walk = await Walk.begin(reader, app, "/project/strength");
    await retype(walk, "#f-sparse_infill_density", "100%");
    await walk.submit(/switch to rectilinear/);
    walk.heard(["switch to rectilinear pattern"]);
    await walk.key("Return", /staged/);
    walk.heard(["staged"]);
    const unit = await Walk.begin(reader, app, "/project/quality");
    await retype(unit, "#f-max_travel_detour_distance", "150");
    await unit.submit(/150 percent/);
    unit.heard(["it is 150 percent"]);
    await unit.key("Return", /staged/);
    unit.heard(["staged"]);
    unit.assertEveryControlNamed();
  });

  test("saving says what was written", async () => {
    const walk = await Walk.begin(reader, app, "/project/quality");
    await walk.focus("#btn-save-all");
    walk.heard(["Save all changes"]);
    await walk.submit(/Saved and verified/);
    walk.heard(["Saved and verified"]);
  });

  test("slicing, followed to the report", async () => {
    const walk = await Walk.begin(reader, app, "/project/send");
    await walk.focus("#btn-slice-now");
    await walk.submit(/Sliced and ready to print/);
    walk.heard(["Sliced and ready to print", "1 hour 12 minutes"]);
    walk.assertEveryControlNamed();
  });

  test("the diagnostics log is read and emptied", async () => {
    const walk = await Walk.begin(reader, app, "/diagnostics");
    walk.heard(["Diagnostics", "Opened bracket"]);
    await walk.focus("#btn-clear-log");
    await walk.submit(/now empty/);
    walk.heard(["The diagnostics log is now empty."]);
    walk.assertEveryControlNamed();
  });
});
