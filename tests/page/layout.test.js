// The page measured as laid out: the window's smallest size under two banners, the narrow widths that
// zooming reaches, every status tab in reach, and Chinese labels that break only where they may.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let suite;
before(async () => { suite = await h.startSuite(); });
after(async () => { await suite.close(); });

/** The demo (its banner and the optional-update banner both shown) at one size, with the long sample open. */
async function demoAt(width, height, { longSample = true } = {}) {
  const opened = await h.openPage(suite, { query: '?demo=1', viewport: { width, height } });
  const { page } = opened;
  page.setDefaultTimeout(5000);
  await h.waitText(page, '#list-count', '条提示词');
  await page.waitForSelector('.detail-content');
  await page.waitForFunction(() => !document.getElementById('upgrade-banner').hidden);
  if (longSample) {
    await page.click('.prompt-row[data-id="demo-prompt-1"] .row-open');
    await h.waitText(page, '.detail-pager', '第 1 / 2 页');
  }
  return opened;
}

/** Whole list rows inside the list's box and the window, and lines of prompt text the detail shows. */
function visibleQueue(page) {
  return page.evaluate(() => {
    const bottom = (box) => Math.min(box.bottom, window.innerHeight
      - document.querySelector('.statusbar').getBoundingClientRect().height);
    const list = document.getElementById('prompt-list').getBoundingClientRect();
    const rows = [...document.querySelectorAll('.prompt-row')].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top >= list.top - 0.5 && box.bottom <= bottom(list) + 0.5;
    }).length;
    const body = document.querySelector('.detail-body').getBoundingClientRect();
    const content = document.querySelector('.detail-content');
    const text = content.getBoundingClientRect();
    const seen = Math.min(bottom(body), text.bottom) - Math.max(Math.max(body.top, 0), text.top);
    return { rows, lines: seen / parseFloat(getComputedStyle(content).lineHeight) };
  });
}

/** Fails when a line holds less than two characters beyond punctuation, or a word is split across lines. */
function assertBreaks(lines, words, what) {
  for (const line of lines) {
    const letters = Array.from(line.replace(/[\s\p{P}\p{S}]/gu, ''));
    assert.ok(letters.length >= 2, what + ': a line of its own for "' + line + '" in ' + JSON.stringify(lines));
  }
  for (const word of words) {
    assert.ok(lines.some((line) => line.includes(word)), what + ': "' + word + '" is split in ' + JSON.stringify(lines));
  }
}

describe('layout', () => {
  it('keeps three whole rows and six lines of prompt text under two banners, down to the smallest window', async () => {
    for (const [width, height] of [[980, 660], [1280, 840]]) {
      const { page, context } = await demoAt(width, height);
      assert.equal(await h.isHidden(page, '#demo-banner'), false);
      assert.equal(await h.isHidden(page, '#upgrade-banner'), false);
      const seen = await visibleQueue(page);
      assert.ok(seen.rows >= 3, width + '×' + height + ': ' + seen.rows + ' whole rows');
      assert.ok(seen.lines >= 6, width + '×' + height + ': ' + seen.lines.toFixed(1) + ' lines of text');
      if (width === 980) {
        await h.shot(page, 'small-980x660');
        // The two dialogs at the smallest window, to be looked at beside the queue.
        await page.click('#open-settings');
        await h.waitText(page, '#project-tab-count', '3');
        await h.shot(page, 'small-980x660-settings');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
        await page.click('#open-updates');
        await h.waitText(page, '#update-heading', '发现新版本');
        await h.shot(page, 'small-980x660-update');
      }
      await context.close();
    }
  });

  it('shows every status tab inside the strip at every width down to 700 px', async () => {
    for (const [width, height] of [[700, 471], [850, 574], [980, 660], [1100, 700], [1280, 840]]) {
      const { page, context } = await demoAt(width, height, { longSample: false });
      const tabs = await page.evaluate(() => {
        const strip = document.getElementById('status-tabs');
        const box = strip.getBoundingClientRect();
        return { scrolls: strip.scrollWidth > strip.clientWidth + 1, outside: [...strip.querySelectorAll('[role="tab"]')]
          .filter((tab) => {
            const t = tab.getBoundingClientRect();
            return t.left < box.left - 0.5 || t.right > box.right + 0.5 || t.right > window.innerWidth;
          }).map((tab) => tab.textContent) };
      });
      assert.deepEqual(tabs, { scrolls: false, outside: [] }, width + ' px');
      await context.close();
    }
  });

  it('breaks the Chinese labels only between words and leaves no character alone on a line', async () => {
    const { page, context } = await demoAt(980, 660);
    const cases = [
      ['#update-nav-version', ['当前 v0.7.0', '有新版本']],
      ['.local-note', ['保存在本机']],
      ['.detail-pager .num', ['第 1 / 2 页']],
      ['.detail-top h2', ['当前提示词']],
      ['#pager-text', ['显示 1–30 / 30 条']],
      ['#page-number', ['1 / 1']],
    ];
    for (const [selector, words] of cases) assertBreaks(await h.lineTexts(page, selector), words, selector);
    await context.close();

    const wide = await demoAt(1280, 840, { longSample: false });
    await wide.page.click('#open-updates');
    await h.waitText(wide.page, '#update-heading', '发现新版本');
    assertBreaks(await h.lineTexts(wide.page, '#update-footnote'), [], 'update footnote');
    await wide.context.close();

    // Without the program the list says why, in a sentence that keeps its last word whole.
    for (const width of [980, 1280]) {
      const bare = await h.openPage(suite, { viewport: { width, height: 700 } });
      await h.waitText(bare.page, '#prompt-list', '请通过桌面应用打开');
      assertBreaks(await h.lineTexts(bare.page, '#prompt-list .empty-state p'), ['演示预览'], 'no shell at ' + width);
      await bare.context.close();
    }
  });

  it('keeps the detail readable below 850 px, under the list', async () => {
    for (const [width, height] of [[850, 574], [700, 471]]) {
      const { page, context } = await demoAt(width, height);
      await h.shot(page, 'narrow-' + width);
      await page.locator('#detail-panel').evaluate((el) => el.scrollIntoView());
      const seen = await visibleQueue(page);
      assert.ok(seen.lines >= 6, width + ' px: ' + seen.lines.toFixed(1) + ' lines of text');
      assert.deepEqual(await h.lineTexts(page, '.detail-top h2'), ['当前提示词'], width + ' px heading');
      assert.deepEqual(await h.lineTexts(page, '.detail-pager .num'), ['第 1 / 2 页'], width + ' px pager');
      assertBreaks(await h.lineTexts(page, '.detail-pager small'), ['完整展示', '全文'], width + ' px pager note');
      const buttons = await page.evaluate(() => ['detail-prev', 'detail-next']
        .map((id) => Math.round(document.getElementById(id).getBoundingClientRect().top)));
      assert.equal(buttons[0], buttons[1], width + ' px: the pager buttons side by side');
      await h.shot(page, 'narrow-' + width + '-detail');
      await context.close();
    }
  });
});
