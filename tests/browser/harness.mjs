// What every browser test needs: the real test server on a port of its own, Debian's Chromium driven
// by playwright-core, browser contexts that already hold the access cookie, and the checks that every
// page must pass (axe-core, the page frame, reflow). A test file typically does
//
//   let app;
//   before(async () => { app = await launchApp(); });
//   after(async () => { await app?.close(); });
//
// and then opens pages with app.open("/some/path").

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import AxeBuilder from "@axe-core/playwright";
import { chromium } from "playwright-core";

export const REPO_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const BUILD_DIR = path.resolve(process.env.TOLVANE_BUILD_DIR || path.join(REPO_DIR, "build"));
export const CHROMIUM = "/usr/bin/chromium";

// The machine has no network: without these Chromium keeps trying to reach Google's services.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"];

// Waiting for a program to start is no measurement; this only keeps a broken build from hanging the run.
const SERVER_START_LIMIT_MS = 30000;

// A configuration with the first questions answered, so that pages are not led to the setup. The
// slicer is Bambu Studio, whose format the fixture projects have, played by the fake engine.
export function completeConfig(home) {
  return {
    slicer: "bambu",
    slicer_exe: path.join(BUILD_DIR, "fake_slicer_engine"),
    projects_dir: path.join(home, "Tolvane Projects"),
    tour_seen: true,
  };
}

// Starts `build/tolvane_test_server --serve 0` (the server picks a free port) with a private home
// folder, so the diagnostics log and configuration never touch the user's own. `config(home)` gives
// the configuration to start with (null: none, as on a first start); `clock` holds the server's
// clock at a local time ("2026-12-24T10:00:00"); `env` adds variables to the server's environment.
export async function startServer({ config = completeConfig, clock, env: extraEnv = {} } = {}) {
  const binary = path.join(BUILD_DIR, "tolvane_test_server");
  const home = mkdtempSync(path.join(tmpdir(), "tolvane-browser-"));
  const settings = config && config(home);
  if (settings) {
    mkdirSync(path.join(home, "Tolvane"), { recursive: true });
    writeFileSync(path.join(home, "Tolvane", "config.json"), JSON.stringify(settings, null, 2));
  }
  // Under German's decimal comma, as a user's desktop may run it: no page may write "16,8 g".
  const env = { ...process.env, HOME: home, APPDATA: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                LC_ALL: "de_DE.UTF-8" };
  if (clock) env.TOLVANE_TEST_CLOCK = clock;
  Object.assign(env, extraEnv);
  const child = spawn(binary, ["--serve", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  // A test process that dies without its after() hook must not leave the server behind.
  const killOnExit = () => child.kill("SIGKILL");
  process.on("exit", killOnExit);

  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (stderr += text));

  const address = await new Promise((resolve, reject) => {
    let stdout = "";
    const limit = setTimeout(() => fail(`no address within ${SERVER_START_LIMIT_MS} ms`), SERVER_START_LIMIT_MS);
    function fail(why) {
      clearTimeout(limit);
      child.kill("SIGKILL");
      process.off("exit", killOnExit);
      rmSync(home, { recursive: true, force: true });
      reject(new Error(`${binary} did not start: ${why}\n${stderr}`));
    }
    child.on("error", (error) => fail(error.message));
    child.on("exit", (code, signal) => fail(`it ended (code ${code}, signal ${signal})`));
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      stdout += text;
      const end = stdout.indexOf("\n");
      if (end < 0) return;
      clearTimeout(limit);
      child.removeAllListeners("exit");
      resolve(stdout.slice(0, end).trim());
    });
  });

  async function stop() {
    process.off("exit", killOnExit);
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      const forced = setTimeout(() => child.kill("SIGKILL"), 5000);
      await ended;
      clearTimeout(forced);
    }
    rmSync(home, { recursive: true, force: true });
  }

  return { address, home, stop, stderr: () => stderr };
}

export class App {
  constructor(server, browser) {
    this.server = server;
    this.browser = browser;
    // The first line the server prints: the address that trades the access key for the cookie.
    this.address = server.address;
    this.origin = new URL(server.address).origin;
  }

  url(pathAndQuery) {
    return new URL(pathAndQuery, this.origin).href;
  }

  // A fresh browser context. With cookie (the default) it has opened the access address first, as
  // the program window does; options go to browser.newContext (javaScriptEnabled, viewport,
  // colorScheme, ...).
  async newContext({ cookie = true, ...options } = {}) {
    const context = await this.browser.newContext(options);
    if (cookie) {
      const page = await context.newPage();
      const answer = await page.goto(this.address);
      // The home page; on a first start the setup comes first.
      const landed = new URL(page.url()).pathname;
      assert.ok(landed === "/" || landed === "/setup", `the access address led to ${landed}`);
      assert.ok(answer && answer.ok(), `the access address answered ${answer && answer.status()}`);
      const cookies = await context.cookies(this.origin);
      assert.ok(cookies.length > 0, "the access address should set the access cookie");
      await page.close();
    }
    return context;
  }

  // A new page in a new context (see newContext), already at `pathAndQuery`. The page's context is
  // closed with the page's close().
  async open(pathAndQuery, options = {}) {
    const { beforeGoto, ...contextOptions } = options;
    const context = await this.newContext(contextOptions);
    const page = await context.newPage();
    page.once("close", () => context.close().catch(() => {}));
    if (beforeGoto) await beforeGoto(page, context);
    page.lastAnswer = await page.goto(this.url(pathAndQuery));
    return page;
  }

  async close() {
    await this.browser.close().catch(() => {});
    await this.server.stop();
  }
}

// The server and a headless browser, both ended by app.close(); a failure half-way ends what had
// started. Options as startServer's.
export async function launchApp(options = {}) {
  const server = await startServer(options);
  try {
    const browser = await chromium.launch({
      executablePath: process.env.TOLVANE_CHROMIUM || CHROMIUM,
      headless: true,
      args: ["--headless", ...CHROMIUM_ARGS],
    });
    return new App(server, browser);
  } catch (error) {
    await server.stop();
    throw error;
  }
}

// ----- Checks every page must pass -----

export function describeViolations(violations) {
  return violations
    .map((violation) => {
      const targets = violation.nodes.map((node) => `    ${node.target.join(" ")}`).join("\n");
      return `  ${violation.id} (${violation.impact}): ${violation.help}\n${targets}`;
    })
    .join("\n");
}

export async function assertAccessible(page, label = page.url()) {
  const result = await new AxeBuilder({ page }).withTags(AXE_TAGS).analyze();
  assert.ok(result.violations.length === 0, `axe-core found problems on ${label}:\n${describeViolations(result.violations)}`);
}

// The frame of every page: one h1, the banner with the program's navigation, main, and the status
// live region.
export async function assertPageFrame(page, label = page.url()) {
  const count = async (locator) => locator.count();
  assert.equal(await count(page.locator("h1")), 1, `${label}: exactly one h1`);
  assert.equal(await count(page.getByRole("banner")), 1, `${label}: one banner landmark`);
  const nav = page.getByRole("banner").getByRole("navigation", { name: "Tolvane", exact: true });
  assert.equal(await count(nav), 1, `${label}: the navigation labelled Tolvane inside the banner`);
  assert.equal(await count(page.getByRole("main")), 1, `${label}: one main landmark`);
  const status = page.locator("#status");
  assert.equal(await status.getAttribute("role"), "status", `${label}: #status has role status`);
  // A page with a message exposes the region; one without hides it, so it is never read empty.
  const message = await status.getAttribute("data-msg");
  assert.equal(await count(page.getByRole("status").and(status)), message ? 1 : 0,
    `${label}: #status is exposed as a status exactly when it has a message`);
}

export async function assertNoSidewaysScroll(page, label = page.url()) {
  const { scrollWidth, clientWidth, widest } = await page.evaluate(() => {
    const root = document.documentElement;
    // Name the element that sticks out furthest, for a useful failure message.
    let widest = "";
    let right = root.clientWidth;
    for (const element of document.body.querySelectorAll("*")) {
      const box = element.getBoundingClientRect();
      if (box.right > right + 0.5) {
        right = box.right;
        widest = `${element.tagName.toLowerCase()}${element.id ? "#" + element.id : ""}${
          element.className ? "." + String(element.className).trim().replace(/\s+/g, ".") : ""
        } (right edge ${Math.round(box.right)})`;
      }
    }
    return { scrollWidth: root.scrollWidth, clientWidth: root.clientWidth, widest };
  });
  assert.ok(
    scrollWidth <= clientWidth,
    `${label} scrolls sideways: scrollWidth ${scrollWidth} > clientWidth ${clientWidth}; widest: ${widest}`,
  );
}

// ----- Keyboard and the status message -----

// Presses Tab until the focused element matches `selector`; fails after `limit` presses.
export async function tabTo(page, selector, limit = 60) {
  for (let presses = 0; presses < limit; presses += 1) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector)) return;
  }
  assert.fail(`Tab never reached ${selector} within ${limit} presses`);
}

// Tabs to `selector`, types `text` there when given, presses Enter and waits until the page that the
// post's redirect leads to (an address with a message) has loaded.
export async function submitWithKeyboard(page, selector, text) {
  await tabTo(page, selector);
  if (text) await page.keyboard.type(text);
  await Promise.all([page.waitForURL((url) => url.searchParams.has("msg")), page.keyboard.press("Enter")]);
  await page.waitForLoadState("load");
}

// The status region shows `message` as visible text, its markup characters as characters.
export async function assertStatusShows(page, message) {
  const status = page.locator("#status");
  assert.equal(await status.getAttribute("data-msg"), message, "data-msg holds the message");
  assert.equal(await status.textContent(), message, "the status region shows the message");
  assert.equal(await status.locator("*").count(), 0, "no markup from the message became elements");
  assert.ok(await status.isVisible(), "the message is visible");
}

export async function waitForText(page, selector, text) {
  await page.waitForFunction(
    ([wanted, expected]) => document.querySelector(wanted)?.textContent.trim() === expected,
    [selector, text],
  );
}

export async function focusedElement(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    return element ? { id: element.id, tag: element.tagName.toLowerCase(), text: element.textContent.trim() } : null;
  });
}

// Records, in every page of the context, each text the status region takes and whether the page had
// finished loading by then. A screen reader speaks a live region's changes after the load, not what
// it held while the page was being read in.
export async function recordStatusChanges(context) {
  await context.addInitScript(() => {
    const changes = [];
    let loaded = false;
    Object.defineProperty(window, "__statusChanges", { value: changes });
    window.addEventListener("load", () => (loaded = true));
    new MutationObserver(() => {
      const status = document.getElementById("status");
      if (!status) return;
      const text = status.textContent;
      if (!changes.length || changes[changes.length - 1].text !== text) changes.push({ text, afterLoad: loaded });
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

// Waits until `message` has been announced: the status region filled with it after the page
// loaded (a live region's change, spoken while the focus is on a control), or the loaded page's
// focus put on the region while it holds the message (read as the focused element).
export async function waitForAnnouncement(page, message) {
  await page.waitForFunction(
    (wanted) => {
      if ((window.__statusChanges || []).some((change) => change.afterLoad && change.text === wanted)) return true;
      const status = document.getElementById("status");
      return document.readyState === "complete" && document.activeElement === status && status.textContent === wanted;
    },
    message,
  );
}

// Replaces a text field's value with the keyboard.
export async function typeInto(page, selector, text) {
  await tabTo(page, selector);
  await page.keyboard.press("Control+A");
  await page.keyboard.type(text);
}

// Presses Enter where the focus is and waits for the page a post's redirect leads to (an address
// with a message, at `pathname` when given). The page may already be at an address with a
// message, so the wait is for a new navigation.
export async function pressEnterAndLand(page, pathname) {
  const navigated = page.waitForEvent("framenavigated", { predicate: (frame) => frame === page.mainFrame() });
  await page.keyboard.press("Enter");
  await navigated;
  await page.waitForURL((url) => url.searchParams.has("msg") && (!pathname || url.pathname === pathname));
  await page.waitForLoadState("load");
}

// Presses Enter where the focus is and waits for the page a refused post draws again in its place
// (no redirect, so no message in the address).
export async function pressEnterAndStay(page) {
  const navigated = page.waitForEvent("framenavigated", { predicate: (frame) => frame === page.mainFrame() });
  await page.keyboard.press("Enter");
  await navigated;
  await page.waitForLoadState("load");
}

// The status message the page holds, once its announcement has been made after the load.
export async function announced(page) {
  const message = await page.locator("#status").getAttribute("data-msg");
  await waitForAnnouncement(page, message);
  return message;
}

// ----- Projects -----

let fixtureFolder;

// The folder of generated fixture projects (tests/fixtures/projects/make_projects.py, the generator
// the C++ tests use, and the table_projects program), made once per test file and removed when it ends.
export function fixtureProjects() {
  if (!fixtureFolder) {
    fixtureFolder = mkdtempSync(path.join(tmpdir(), "tolvane-fixtures-"));
    execFileSync("python3", [path.join(REPO_DIR, "tests", "fixtures", "projects", "make_projects.py"), fixtureFolder]);
    // The projects made from tables of boxes (tests/support/table_project.hpp).
    execFileSync(path.join(BUILD_DIR, "table_projects"), [fixtureFolder]);
    process.on("exit", () => rmSync(fixtureFolder, { recursive: true, force: true }));
  }
  return fixtureFolder;
}

// A complete configuration (`settings` on top) whose projects folder holds the named fixture
// projects, each under the name given: { "bracket.3mf": "session_one_plate.3mf" }.
export function configWithProjects(projects, settings = {}) {
  return (home) => {
    const config = { ...completeConfig(home), ...settings };
    mkdirSync(config.projects_dir, { recursive: true });
    for (const [name, fixture] of Object.entries(projects))
      copyFileSync(path.join(fixtureProjects(), fixture), path.join(config.projects_dir, name));
    return config;
  };
}

// Opens the project called `name` the way a user does, from the Files page.
export async function openFromFiles(app, name) {
  const page = await app.open("/files");
  try {
    await tabTo(page, `form[action="/open"]:has(input[value$="/${name}"]) button`);
    await Promise.all([page.waitForURL((url) => url.pathname === "/project/quality"), page.keyboard.press("Enter")]);
  } finally {
    await page.close();
  }
}

// ----- Feeds that later pages poll -----

// Answers GET `feedPath` in this context with the JSON the test sets, counting the requests; for the
// feeds whose real producers (jobs, printers) a page test cannot run.
export async function fakeFeed(context, feedPath, answer) {
  const feed = {
    answer,
    requests: 0,
    set(next) {
      this.answer = next;
    },
  };
  await context.route(
    (url) => url.pathname === feedPath,
    (route) => {
      feed.requests += 1;
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(feed.answer) });
    },
  );
  return feed;
}
