// Post, redirect, announce, with the keyboard alone: the page after the redirect speaks the status
// message through the live region and puts the focus back on the control that was pressed, or on
// the status region when that control is gone. Without the page script the message still arrives
// as text.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  assertStatusShows,
  focusedElement,
  launchApp,
  recordStatusChanges,
  submitWithKeyboard,
  waitForAnnouncement,
} from "./harness.mjs";

const pressedMessage = (which) => `You pressed ${which}. <b>Not bold</b> & fine.`;

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

describe("with the page script", () => {
  // start page, what to focus with Tab, text to type there, the message, the page it lands on,
  // what should hold the focus afterwards
  const CASES = [
    { name: "a button", start: "/test/form", target: "#btn-first", message: pressedMessage("first"), landing: "/test/form", focus: { id: "btn-first" } },
    { name: "a button after a confirmation note", start: "/test/form", target: "#btn-second", message: pressedMessage("second"), landing: "/test/form", focus: { id: "btn-second" } },
    { name: "Enter in a text field", start: "/test/form", target: "#note", text: "hello", message: pressedMessage("hello"), landing: "/test/form", focus: { id: "btn-note" } },
    { name: "a button that is gone afterwards", start: "/test/form", target: "#btn-gone", message: pressedMessage("gone"), landing: "/test/form-without-gone", focus: { id: "status" } },
    // Rows of buttons sharing one name (the printer's move buttons) have no ids of their own.
    { name: "a button without an id", start: "/test/control", target: 'button[value="X+"]', message: "Moved X+.", landing: "/test/control", focus: { id: "", text: "X right" } },
  ];

  for (const entry of CASES) {
    test(entry.name, async () => {
      const page = await app.open(entry.start, { beforeGoto: (_, context) => recordStatusChanges(context) });
      try {
        await submitWithKeyboard(page, entry.target, entry.text);
        assert.equal(new URL(page.url()).pathname, entry.landing);
        await waitForAnnouncement(page, entry.message);
        await assertStatusShows(page, entry.message);
        const focused = await focusedElement(page);
        assert.equal(focused.id, entry.focus.id, `focus after the redirect: ${JSON.stringify(focused)}`);
        if (entry.focus.text) assert.equal(focused.text, entry.focus.text);
      } finally {
        await page.close();
      }
    });
  }

  test("the pressed control counts for the next page only", async () => {
    const page = await app.open("/test/form", { beforeGoto: (_, context) => recordStatusChanges(context) });
    try {
      await submitWithKeyboard(page, "#btn-first");
      await waitForAnnouncement(page, pressedMessage("first"));
      // The same page with a message again, reached without pressing anything: nothing to return to.
      await page.goto(app.url("/test/say?text=" + encodeURIComponent("Reached by address.")));
      await waitForAnnouncement(page, "Reached by address.");
      assert.equal((await focusedElement(page)).id, "status");
    } finally {
      await page.close();
    }
  });
});

describe("without the page script", () => {
  const CASES = [
    { name: "a button", target: "#btn-first", message: pressedMessage("first") },
    { name: "Enter in a text field", target: "#note", text: "hello", message: pressedMessage("hello") },
    { name: "a button that is gone afterwards", target: "#btn-gone", message: pressedMessage("gone") },
  ];

  for (const entry of CASES) {
    test(entry.name, async () => {
      const page = await app.open("/test/form", { javaScriptEnabled: false });
      try {
        await submitWithKeyboard(page, entry.target, entry.text);
        await assertStatusShows(page, entry.message);
      } finally {
        await page.close();
      }
    });
  }
});
