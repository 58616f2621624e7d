// The status page in Debian's chromium, headless, driven by playwright-core (never a browser
// download). Run by status_page_tests.py, which logs the workstations in and out:
//   node status_page_browser.js <url> <screenshot.png>
// Says on stdout, one line each, a word and JSON: ROWS (the user rows as the page shows them,
// the banner of the start's warnings and a few facts),
// SCREENSHOT, then, after "LOGGED-OUT" on stdin, GONE (whether a row left within 3 s without a
// reload, and every dialog and script error seen).
'use strict';
const readline = require('readline');
const { chromium } = require('playwright-core');

function say(word, value) { process.stdout.write(word + ' ' + JSON.stringify(value) + '\n'); }

async function main() {
  const [url, screenshot] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
           '--no-first-run'],
  });
  const dialogs = [];
  const errors = [];
  let navigations = 0;
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      // A policy violation would show here; the browser's own favicon request is not one.
      if (m.type() === 'error' && !/favicon|404/.test(m.text() + m.location().url))
        errors.push(m.text());
    });
    page.on('framenavigated', (f) => { if (f === page.mainFrame()) navigations += 1; });
    await page.goto(url);
    await page.waitForFunction(() => document.querySelectorAll('#users-body tr').length === 3,
                               null, { timeout: 10000 });
    const rows = await page.evaluate(() => ({
      rows: Array.from(document.querySelectorAll('#users-body tr')).map((tr) => ({
        cells: Array.from(tr.cells).map((td) => td.textContent),
      })),
      elements_in_cells: document.querySelectorAll('#users-body td *').length,
      // The start's warnings as the banner shows them: seen only when it takes room.
      banner: {
        shown: document.getElementById('warnings').offsetHeight > 0,
        lines: Array.from(document.querySelectorAll('#warnings-list li')).map((li) => li.textContent),
        elements: document.querySelectorAll('#warnings-list li *').length,
      },
      facts: {
        logged_in: document.getElementById('logged-in').textContent,
        connections: document.getElementById('open-connections').textContent,
        refused_no_client: document.getElementById('refused-no-client').textContent,
      },
    }));
    say('ROWS', rows);
    await page.screenshot({ path: screenshot, fullPage: true });
    say('SCREENSHOT', screenshot);

    const input = readline.createInterface({ input: process.stdin });
    await new Promise((resolve) => input.once('line', resolve));
    const started = Date.now();
    let gone = true;
    try {
      await page.waitForFunction(() => document.querySelectorAll('#users-body tr').length === 2,
                                 null, { timeout: 3000, polling: 50 });
    } catch (e) {
      gone = false;
    }
    say('GONE', { gone, ms: Date.now() - started, navigations, dialogs, errors });
    input.close();
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
