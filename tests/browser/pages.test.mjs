// Every page the server has passes the checks that all pages share: axe-core in the light and the dark
// scheme, the page frame, and reflow at 320 CSS px (400 % zoom of a 1280 px window).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { assertAccessible, assertNoSidewaysScroll, assertPageFrame, fakeFeed, launchApp } from "./harness.mjs";

const LONG_PATH =
  "C:\\Users\\someone\\Documents\\Tolvane\\projects\\a_project_file_name_without_any_spaces_in_it_at_all_" +
  "which_goes_on_and_on.3mf";

// A progress page whose feed knows no job reloads itself every poll, and a page reloading under a check
// races it (Chromium once left a close waiting for ever). The stand-ins' feeds report a job still running,
// so that the page holds still.
const RUNNING = {
  "/api/slice": { status: "running", elapsed: 3, text: "Slicing... 3 seconds elapsed.", next: null },
  "/api/build": { status: "running", elapsed: 12, text: "Checking the built project. 12 seconds so far.", next: null },
};

// name, address, expected status, whether the context holds the access cookie
const PAGES = [
  { name: "home", path: "/", status: 200 },
  { name: "form page", path: "/test/form", status: 200 },
  { name: "form page with a message", path: "/test/say?text=" + encodeURIComponent("Problem: " + LONG_PATH), status: 200 },
  { name: "page after the button vanished", path: "/test/form-without-gone", status: 200 },
  { name: "Problem page", path: "/test/problem", status: 200 },
  { name: "Unexpected problem page", path: "/test/unexpected", status: 500 },
  { name: "refusal page (no cookie)", path: "/", status: 403, cookie: false },
  { name: "every style at once", path: "/test/styles", status: 200 },
  { name: "settings stand-in", path: "/test/settings", status: 200 },
  { name: "support dialog stand-in", path: "/test/coffee", status: 200 },
  { name: "waiting stand-in", path: "/test/waiting", status: 200 },
  { name: "slicing stand-in", path: "/test/slicing", status: 200 },
  { name: "printer status stand-in", path: "/test/printer", status: 200 },
  { name: "printer control stand-in", path: "/test/control", status: 200 },
];

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

async function openPage(entry, options = {}) {
  const page = await app.open(entry.path, {
    cookie: entry.cookie ?? true,
    beforeGoto: async (_, context) => {
      for (const [feedPath, answer] of Object.entries(RUNNING)) await fakeFeed(context, feedPath, answer);
    },
    ...options,
  });
  assert.equal(page.lastAnswer.status(), entry.status, `${entry.name}: HTTP status`);
  return page;
}

describe("axe-core finds nothing", () => {
  for (const entry of PAGES) {
    for (const colorScheme of ["light", "dark"]) {
      test(`${entry.name}, ${colorScheme}`, async () => {
        const page = await openPage(entry, { colorScheme });
        try {
          await assertAccessible(page, `${entry.name} (${colorScheme})`);
        } finally {
          await page.close();
        }
      });
    }
  }
});

describe("the page frame", () => {
  for (const entry of PAGES) {
    test(entry.name, async () => {
      const page = await openPage(entry);
      try {
        await assertPageFrame(page, entry.name);
      } finally {
        await page.close();
      }
    });
  }

  test("a page without a message has an empty status region and data-msg", async () => {
    const page = await openPage(PAGES[1]);
    try {
      const status = page.locator("#status");
      assert.equal(await status.getAttribute("data-msg"), "");
      assert.equal(await status.textContent(), "");
    } finally {
      await page.close();
    }
  });
});

describe("no sideways scrolling at 320 CSS px", () => {
  for (const entry of PAGES) {
    test(entry.name, async () => {
      const page = await openPage(entry, { viewport: { width: 320, height: 640 } });
      try {
        await assertNoSidewaysScroll(page, entry.name);
      } finally {
        await page.close();
      }
    });
  }
});
