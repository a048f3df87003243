// The page script that every page loads after its content. Everything here is an improvement on pages
// that already work by plain form posts, links and reloads: each behaviour looks for the elements it
// serves, does nothing on pages without them, and never lets an error escape to break the others.
(function () {
  "use strict";

  // The control pressed on this page, handed to the next page only (read once, then removed).
  const PRESSED_KEY = "tolvane.pressed";
  // Long enough for a screen reader to finish with the page load before the status is spoken.
  const ANNOUNCE_DELAY_MS = 400;
  // Progress lines of long jobs are spoken at most this often unless their wording changes.
  const PROGRESS_SPEAK_MS = 15000;
  const WATCH_POLL_SECONDS = 2;
  const JOB_POLL_SECONDS = 2;
  // After this many failed reads in a row the page says so once, instead of going quiet.
  const QUIET_FAILURES = 3;

  function attempt(what, work) {
    try {
      work();
    } catch (error) {
      if (window.console) console.error("Tolvane page script: " + what + " failed", error);
    }
  }

  function byId(id) {
    return document.getElementById(id);
  }

  function pathOf(url) {
    try {
      return new URL(url, location.href).pathname;
    } catch (error) {
      return "";
    }
  }

  // ----- The pressed control and the status message -----

  function rememberPressed(event) {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    let control = event.submitter || null;
    if (!control && form.contains(document.activeElement)) control = document.activeElement;
    if (!control) return;
    const record = {
      id: control.id || "",
      name: control.name || "",
      value: typeof control.value === "string" ? control.value : "",
      action: pathOf(control.formAction || form.action),
    };
    try {
      sessionStorage.setItem(PRESSED_KEY, JSON.stringify(record));
    } catch (error) {
      // Storage can be switched off; the focus then falls back to the status region.
    }
  }

  function takePressed() {
    try {
      const raw = sessionStorage.getItem(PRESSED_KEY);
      sessionStorage.removeItem(PRESSED_KEY);
      return raw ? JSON.parse(raw) : null;
    } catch (error) {
      return null;
    }
  }

  function submitControls() {
    return Array.from(document.querySelectorAll('button, input[type="submit"], input[type="image"]'));
  }

  // The same id first; a button without an id (a row of buttons sharing a name, such as the move
  // buttons) is found again by its form's address, its name and its value.
  function findPressed(pressed) {
    if (!pressed) return null;
    if (pressed.id) return byId(pressed.id);
    if (!pressed.name) return null;
    return (
      submitControls().find(
        (control) =>
          control.name === pressed.name &&
          control.value === pressed.value &&
          pathOf(control.formAction || (control.form && control.form.action) || "") === pressed.action,
      ) || null
    );
  }

  function focusOn(element) {
    if (!element || typeof element.focus !== "function") return false;
    element.focus();
    return document.activeElement === element;
  }

  function navigationType() {
    try {
      const entries = performance.getEntriesByType("navigation");
      return entries.length ? entries[0].type : "navigate";
    } catch (error) {
      return "navigate";
    }
  }

  function afterLoad(work) {
    if (document.readyState === "complete") work();
    else window.addEventListener("load", work, { once: true });
  }

  // Returns a promise that settles once the message has been put back for the screen reader, so that
  // later behaviours (the modal dialog) can wait for it.
  function announceStatus() {
    const pressed = takePressed();
    const status = byId("status");
    if (!status) return Promise.resolve();
    const message = status.getAttribute("data-msg") || "";
    // Going back to a page re-reads its address, message included; saying it again would sound as if
    // the action had happened twice.
    if (!message.trim() || navigationType() === "back_forward") {
      // A page that answers a search says what it found where the focus lands.
      focusOn(document.querySelector("main [data-focus-on-load]"));
      return Promise.resolve();
    }

    // A question's recommended answer is where the user goes on from, even after a status.
    // (A dialog's own answer is the dialog's business, once the status is spoken.)
    const recommended = document.querySelector("main [autofocus]");
    const answer = recommended && !recommended.closest("dialog") ? recommended : null;
    if (!focusOn(answer) && !focusOn(findPressed(pressed))) {
      // No control to go back to: the focus goes to the status region, which already holds the
      // message, so reading the focused region speaks it whatever the engine does with live
      // regions. Never to an empty region, which would be read as its role alone.
      return new Promise((resolve) => {
        afterLoad(() => {
          focusOn(status);
          resolve();
        });
      });
    }

    // The focus is on a control: the message is spoken as the live region's change. A live region
    // speaks changes, not what it held at load: empty it now and put the message back once the
    // page has settled. The box keeps its size meanwhile so nothing below it jumps.
    status.style.minHeight = status.offsetHeight + "px";
    status.classList.add("is-announcing");
    status.textContent = "";
    return new Promise((resolve) => {
      afterLoad(() => {
        window.setTimeout(() => {
          status.textContent = message;
          status.classList.remove("is-announcing");
          status.style.minHeight = "";
          resolve();
        }, ANNOUNCE_DELAY_MS);
      });
    });
  }

  // ----- A refused form: the error summary's links -----

  // Following a link to a field only moves the browser's reading point; put the focus in the field,
  // so the user can type the fix straight away.
  function errorSummaryLinks() {
    document.querySelectorAll('.error-summary a[href^="#"]').forEach((link) => {
      link.addEventListener("click", (event) => {
        const field = byId(decodeURIComponent(link.getAttribute("href").slice(1)));
        if (!field) return;
        event.preventDefault();
        field.focus();
      });
    });
  }

  // ----- Settings: the program path follows the chosen slicer -----

  function followSlicerChoice() {
    const field = byId("slicer_exe");
    const note = byId("exe-note");
    const radios = document.querySelectorAll('input[type="radio"][name="slicer"]');
    if (!field || !radios.length) return;
    // Live only from now on: what the note says at load is read with the page, and only a change
    // that follows a choice is spoken.
    if (note) afterLoad(() => note.setAttribute("aria-live", "polite"));
    radios.forEach((radio) => {
      radio.addEventListener("change", () => {
        if (!radio.checked || !radio.hasAttribute("data-exe")) return;
        const exe = radio.getAttribute("data-exe") || "";
        const name = radio.getAttribute("data-name") || radio.value;
        field.value = exe;
        // Without a program found, the path is needed; with one, an empty field means "use it".
        if (exe) field.removeAttribute("aria-required");
        else field.setAttribute("aria-required", "true");
        if (!note) return;
        note.textContent = exe
          ? "The program path below now points to " + name + " at " + exe + ". Change it if that is not the right program."
          : "No program of " + name + " is known on this computer yet. Type the full path of its program below, " +
            "or leave the field empty and Tolvane looks in the standard install places.";
      });
    });
  }

  // ----- Home: the support dialog -----

  function supportDialog(statusSpoken) {
    const dialog = byId("coffee-dialog");
    const later = byId("coffee-later-form");
    if (!dialog || !later || typeof dialog.showModal !== "function") return;

    let answered = false;
    const notNow = () => {
      if (answered) return;
      answered = true;
      const button = byId("coffee-later");
      if (typeof later.requestSubmit === "function") later.requestSubmit(button || undefined);
      else later.submit();
    };

    // A modal dialog makes the rest of the page inert, live region included: speak the status first.
    statusSpoken.then(() =>
      attempt("the support dialog", () => {
        if (dialog.open) dialog.close();
        dialog.showModal();
        // Escape is the same answer as "Not now". Browsers that close without a cancel event (a
        // second Escape in a row) still end in the close event.
        dialog.addEventListener("cancel", (event) => {
          event.preventDefault();
          notNow();
        });
        // The close() just above queues a close event of its own; only a close that leaves the
        // dialog shut is the user's.
        dialog.addEventListener("close", () => {
          if (!dialog.open) notNow();
        });
        dialog.querySelectorAll("form").forEach((form) => form.addEventListener("submit", () => (answered = true)));
      }),
    );
  }

  // ----- Polling the background feeds -----

  async function readJson(url) {
    try {
      const answer = await fetch(url, {
        cache: "no-store",
        credentials: "same-origin",
        headers: { Accept: "application/json" },
      });
      if (!answer.ok) return null;
      return await answer.json();
    } catch (error) {
      return null;
    }
  }

  // Calls handle(data) every `seconds` until it returns false; data is null when the read failed.
  // The next read is planned only after the previous one ended, so slow answers never pile up.
  function poll(url, seconds, handle) {
    const delay = Math.max(1, Number.isFinite(seconds) ? seconds : 2) * 1000;
    const tick = async () => {
      const data = await readJson(url);
      let more = true;
      try {
        more = handle(data) !== false;
      } catch (error) {
        if (window.console) console.error("Tolvane page script: reading " + url + " failed", error);
      }
      if (more) window.setTimeout(tick, delay);
    };
    window.setTimeout(tick, delay);
  }

  function secondsFrom(element, attribute, fallback) {
    const value = parseFloat(element.getAttribute(attribute) || "");
    return Number.isFinite(value) && value > 0 ? value : fallback;
  }

  // The same sentence with another count of seconds is not news; a new stage is.
  function gist(text) {
    return text.replace(/\d+(\.\d+)?/g, "#").replace(/\b(second|minute|hour)s\b/g, "$1");
  }

  // Writes into a polite live line: at once when the wording changes, otherwise at most every
  // `minGapMs`, so a ticking clock does not talk over the user.
  function liveLine(element, minGapMs) {
    let lastText = element.textContent.trim();
    let lastGist = gist(lastText);
    let lastAt = Date.now();
    return (text) => {
      text = String(text || "").trim();
      if (!text || text === lastText) return;
      const now = Date.now();
      if (gist(text) === lastGist && now - lastAt < minGapMs) return;
      element.textContent = text;
      lastText = text;
      lastGist = gist(text);
      lastAt = now;
    };
  }

  function alertWith(element, text) {
    if (!element || !text) return;
    if (element.textContent === text) {
      // The same words again: empty first so that the change is spoken.
      element.textContent = "";
      window.setTimeout(() => (element.textContent = text), 100);
    } else {
      element.textContent = text;
    }
  }

  // Counts failed reads and says once, after a few in a row, that the feed is not answering.
  function failureNotice(say, sentence) {
    let failures = 0;
    return (ok) => {
      if (ok) {
        failures = 0;
        return;
      }
      failures += 1;
      if (failures === QUIET_FAILURES) say(sentence);
    };
  }

  // Leaves the page for where the job's feed says to go; the server decides the rest. The address is
  // replaced, not added, so Back does not return to a finished progress page.
  // A page being left by a form post (Cancel on the progress page) goes where the post leads: a
  // poll that moves it on meanwhile would cancel that navigation, and with it the post's status.
  let leavingByPost = false;

  function moveOn(next) {
    if (leavingByPost) return;
    location.replace(next || location.pathname);
  }

  // Waiting page: tells when the watched folder received a project and offers the link to open it.
  function watchFolder() {
    const line = byId("watch-line");
    const link = byId("open-found-link");
    if (!line || !link) return;
    poll("/api/watch", WATCH_POLL_SECONDS, (data) => {
      if (!data || !data.found) return true;
      const name = data.name ? String(data.name) : "a project";
      line.textContent =
        "Found " + name + " in the projects folder. Open it with the link " + '"' + link.textContent.trim() + '"' +
        " below when you are ready.";
      link.hidden = false;
      return false;
    });
  }

  // Slicing and building pages: the job's own sentence in the live line, then on to where it ended.
  function followJob(lineId, url) {
    const line = byId(lineId);
    if (!line) return;
    const say = liveLine(line, PROGRESS_SPEAK_MS);
    const trouble = failureNotice(
      (text) => (line.textContent = text),
      "Tolvane did not answer the last few progress checks. It keeps trying; Check progress now reloads the page.",
    );
    poll(url, JOB_POLL_SECONDS, (data) => {
      trouble(Boolean(data));
      if (!data) return true;
      if (data.next) {
        moveOn(data.next);
        return false;
      }
      if (data.status === "none") {
        // The job is gone (a project was opened or closed meanwhile): the page's own route knows where to go.
        moveOn(null);
        return false;
      }
      say(data.text);
      return true;
    });
  }

  // The short progress line of a printer status: its state and how far the print is.
  function progressOf(lines) {
    if (!lines.length) return "";
    const picked = [lines[0]].concat(lines.slice(1).filter((text) => /^(Progress|Time left)\b/.test(text)));
    return picked.join(" ");
  }

  function fillList(list, lines) {
    if (!list) return;
    const items = lines.map((text) => {
      const item = document.createElement("li");
      item.textContent = text;
      return item;
    });
    list.replaceChildren(...items);
  }

  function endOfPrint(phase) {
    if (phase === "finished") return "The print has finished.";
    if (phase === "stopped") return "The print was stopped.";
    return "No print is running on the printer any more.";
  }

  // Printer status page: the list follows the printer; the end of the print interrupts.
  function followPrinter() {
    const line = document.querySelector("#printer-line[data-printer-poll]");
    if (!line) return;
    const list = byId("printer-lines");
    const alert = byId("printer-alert");
    const say = liveLine(line, 0);
    const trouble = failureNotice(say, "Tolvane did not answer the last few checks of the printer. It keeps trying.");
    poll("/api/printer", secondsFrom(line, "data-printer-poll", 30), (data) => {
      trouble(Boolean(data));
      if (!data) return true;
      if (!data.ok) {
        const reason = String(data.error || "no reason was given").trim();
        say("The printer did not answer: " + reason + (/[.!?]$/.test(reason) ? "" : ".") + " Tolvane asks again.");
        return true;
      }
      const lines = Array.isArray(data.lines) ? data.lines.map(String) : [];
      fillList(list, lines);
      if (data.done) {
        alertWith(alert, endOfPrint(data.phase));
        return false;
      }
      say(progressOf(lines));
      return true;
    });
  }

  // Event kinds that must interrupt the user: the end of the command and a question on the printer.
  const URGENT_EVENTS = ["finished", "failed", "attention"];

  // Printer control page: each new event of the running command joins the list and is read aloud.
  function followCommand() {
    const line = document.querySelector("#control-line[data-control-poll]");
    if (!line) return;
    const list = byId("control-events");
    const alert = byId("control-alert");
    const say = liveLine(line, 0);
    const trouble = failureNotice(say, "Tolvane did not answer the last few checks of the command. It keeps trying.");
    let seen = list ? list.children.length : 0;
    poll("/api/control", secondsFrom(line, "data-control-poll", 2), (data) => {
      trouble(Boolean(data));
      if (!data) return true;
      const events = Array.isArray(data.events) ? data.events : [];
      if (events.length < seen) {
        // Another command replaced the one this page shows.
        moveOn(null);
        return false;
      }
      const progress = [];
      const urgent = [];
      events.slice(seen).forEach((event) => {
        const message = String(event.message || "");
        if (list) {
          const item = document.createElement("li");
          item.textContent = (event.when ? event.when + " " : "") + message;
          list.appendChild(item);
        }
        (URGENT_EVENTS.includes(event.kind) ? urgent : progress).push(message);
      });
      seen = events.length;
      if (progress.length) say(progress.join(" "));
      if (urgent.length) alertWith(alert, urgent.join(" "));
      return Boolean(data.running);
    });
  }

  // ----- Start -----

  document.addEventListener("submit", (event) => attempt("remembering the pressed control", () => rememberPressed(event)), true);
  // Only a post that is really sent (not one a handler stopped) leaves the page.
  document.addEventListener("submit", (event) => {
    if (!event.defaultPrevented && event.target instanceof HTMLFormElement && event.target.method === "post")
      leavingByPost = true;
  });

  let statusSpoken = Promise.resolve();
  attempt("announcing the status", () => {
    statusSpoken = announceStatus();
  });
  attempt("the error summary's links", errorSummaryLinks);
  attempt("the slicer choice", followSlicerChoice);
  attempt("the support dialog", () => supportDialog(statusSpoken));
  attempt("watching the projects folder", watchFolder);
  attempt("following the slice", () => followJob("slice-line", "/api/slice"));
  attempt("following the build", () => followJob("build-line", "/api/build"));
  attempt("following the printer", followPrinter);
  attempt("following the printer command", followCommand);
})();
