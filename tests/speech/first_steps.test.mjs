// What a blind user hears through Orca on the first start: the setup page named on landing, a
// slicer chosen, the finished setup.

import { after, before, describe, test } from "node:test";

import { startScreenReader } from "./screen_reader.mjs";
import { launchSpeakingApp, Walk } from "./walk.mjs";

let reader;
before(async () => {
  reader = await startScreenReader();
});
after(async () => {
  await reader?.stop();
});

describe("the first setup", () => {
  let app;
  before(async () => {
    app = await launchSpeakingApp({ config: null });
  });
  after(async () => {
    await app?.close();
  });

  test("the page is named on landing and the finished setup is heard", async () => {
    const walk = await Walk.begin(reader, app, "/setup");
    walk.heard(["Setup", "Welcome to Tolvane"]);
    // A page without a message has no status region to read.
    walk.notHeard("statusbar");
    await walk.focus('input[name="slicer"][value="prusa"]');
    await walk.key("space");
    walk.heard(["PrusaSlicer"]);
    await walk.focus("#btn-finish-setup");
    walk.heard(["Finish setup"]);
    await walk.submit(/Setup complete/);
    walk.heard(["Setup complete. Tolvane is ready to use."]);
    walk.assertEveryControlNamed();
  });
});
