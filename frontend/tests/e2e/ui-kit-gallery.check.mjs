// Renders the kit's gallery in Chromium in both themes, compares computed styles of a few components
// with the values the kit promises, keeps one screenshot per theme, and tabs through every control to
// see the kit's focus ring on each, keeping a picture of each focused control.
//
//   node tests/e2e/ui-kit-gallery.check.mjs <screenshot directory>

import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const screenshotDir = path.resolve(process.argv[2] ?? path.join(here, '../../../build/artifacts/screenshots'));
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const failures = [];
let passed = 0;
function expectEqual(label, actual, expected) {
  if (actual === expected) {
    passed += 1;
  } else {
    failures.push(`${label}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function serve(root) {
  const server = createServer(async (request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname;
    const file = path.join(root, name === '/' ? 'ui-kit-gallery.html' : path.normalize(name));
    if (!file.startsWith(root)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Computed values the check reads, gathered in the page in one go.
function readStyles() {
  const byTestId = (id) => document.querySelector(`[data-testid="${id}"]`);
  const css = (element, ...names) => {
    const style = getComputedStyle(element);
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
  };
  const loading = byTestId('loading');
  return {
    rootTheme: document.documentElement.getAttribute('data-hvx-theme'),
    rootBg: getComputedStyle(document.documentElement).getPropertyValue('--hvx-bg'),
    bodyBg: getComputedStyle(document.querySelector('.hvx-root')).backgroundColor,
    solid: css(byTestId('solid'), 'color', 'background-color'),
    surface: css(byTestId('surface'), 'color', 'background-color', 'border-top-color', 'font-weight'),
    loading: { ...css(loading, 'opacity', 'cursor'), spinner: css(loading.querySelector('.hvx-spinner'), 'width', 'height') },
    disabled: css(byTestId('disabled'), 'opacity', 'cursor'),
    ghostIcon: css(byTestId('ghost-icon'), 'width', 'height', 'border-top-left-radius'),
    badgeSuccess: css(byTestId('badge-success'), 'color', 'background-color'),
    badgeDanger: css(byTestId('badge-danger'), 'color', 'background-color'),
    badgePrimary: css(byTestId('badge-primary'), 'color', 'background-color'),
    alertDanger: css(byTestId('alert-danger'), 'background-color', 'border-top-color'),
    mutedText: css(byTestId('muted-text'), 'color'),
    badgeLooks: ['badge-success', 'badge-success-soft', 'badge-success-solid', 'badge-green-soft', 'badge-green-solid'].map(
      (id) => Object.values(css(byTestId(id), 'color', 'background-color', 'border-top-color')).join(' / '),
    ),
    responsive: css(byTestId('responsive'), 'padding-top', 'margin-top', 'margin-left'),
    toasts: document.querySelectorAll('.hvx-toast').length,
  };
}

const DARK = {
  rootBg: '#000000',
  bodyBg: 'rgb(0, 0, 0)',
  solid: { color: 'rgb(255, 255, 255)', 'background-color': 'rgb(0, 144, 255)' },
  surface: {
    color: 'rgb(238, 238, 238)',
    'background-color': 'rgba(0, 0, 0, 0)',
    'border-top-color': 'rgba(255, 255, 255, 0.106)',
    'font-weight': '400',
  },
  badgeSuccess: { color: 'rgb(61, 214, 140)', 'background-color': 'rgba(34, 255, 153, 0.118)' },
  badgeDanger: { color: 'rgb(255, 149, 146)', 'background-color': 'rgba(255, 23, 63, 0.176)' },
  badgePrimary: { color: 'rgb(112, 184, 255)', 'background-color': 'rgba(0, 119, 255, 0.227)' },
  alertBg: 'rgba(255, 23, 63, 0.176)',
  mutedText: { color: 'rgb(180, 180, 180)' },
};

const LIGHT = {
  rootBg: '#ffffff',
  bodyBg: 'rgb(255, 255, 255)',
  solid: { color: 'rgb(255, 255, 255)', 'background-color': 'rgb(0, 144, 255)' },
  badgeSuccess: { color: 'rgb(33, 131, 88)', 'background-color': 'rgba(0, 164, 51, 0.098)' },
  mutedText: { color: 'rgb(100, 100, 100)' },
};

function checkCommon(mode, styles) {
  expectEqual(`${mode} document root theme`, styles.rootTheme, mode);
  expectEqual(`${mode} loading button opacity`, styles.loading.opacity, '0.78');
  expectEqual(`${mode} loading button cursor`, styles.loading.cursor, 'progress');
  expectEqual(`${mode} loading spinner width`, styles.loading.spinner.width, '12px');
  expectEqual(`${mode} disabled button opacity`, styles.disabled.opacity, '0.56');
  expectEqual(`${mode} disabled button cursor`, styles.disabled.cursor, 'not-allowed');
  expectEqual(`${mode} ghost icon button width`, styles.ghostIcon.width, '28px');
  expectEqual(`${mode} ghost icon button height`, styles.ghostIcon.height, '28px');
  expectEqual(`${mode} ghost icon button radius`, styles.ghostIcon['border-top-left-radius'], '999px');
  expectEqual(`${mode} two standing toasts`, styles.toasts, 2);
  const [successSurface, successSoft, successSolid, greenSoft, greenSolid] = styles.badgeLooks;
  expectEqual(`${mode} success badge soft looks like surface`, successSoft, successSurface);
  expectEqual(`${mode} success badge solid looks like surface`, successSolid, successSurface);
  expectEqual(`${mode} green badge solid differs from soft`, greenSolid === greenSoft, false);
}

function checkExpected(mode, styles, expected) {
  for (const [key, value] of Object.entries(expected)) {
    if (key === 'alertBg') {
      expectEqual(`${mode} danger alert background`, styles.alertDanger['background-color'], value);
    } else if (typeof value === 'object') {
      for (const [name, want] of Object.entries(value)) expectEqual(`${mode} ${key} ${name}`, styles[key][name], want);
    } else {
      expectEqual(`${mode} ${key}`, styles[key], value);
    }
  }
}

// The focused control, once its ring has finished appearing: its name, whether it shows the ring, and
// the box to picture.
async function readFocus() {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  // Where a focused control shows its ring: a checkbox on its drawn box (the input itself is hidden), a
  // text field on its frame, any other control on itself.
  let ringElement = focused;
  if (focused.matches('.hvx-checkbox > input')) ringElement = focused.parentElement.querySelector('.hvx-checkbox-box');
  if (focused.matches('.hvx-text-field-input')) ringElement = focused.closest('.hvx-text-field');
  await Promise.all(ringElement.getAnimations().map((animation) => animation.finished));
  const probe = document.createElement('div');
  probe.style.boxShadow = 'var(--hvx-ring)';
  document.body.append(probe);
  const ring = getComputedStyle(probe).boxShadow;
  probe.remove();
  const name =
    focused.getAttribute('aria-label') || focused.closest('label')?.textContent.trim() || focused.textContent.trim() || focused.id;
  const { x, y, width, height } = ringElement.getBoundingClientRect();
  return { name, ring, shadow: getComputedStyle(ringElement).boxShadow, box: { x, y, width, height } };
}

// Every control of the gallery that takes keyboard focus, in tab order (the toasts come last, in their
// own layer); the disabled buttons take none.
const FOCUSABLE = [
  'Solid',
  'Surface',
  'Soft danger',
  'Outline',
  'Mail',
  'Inbox',
  'Interactive surface card',
  'Keep MP3',
  'Transcript',
  'Some',
  'key',
  // The clear and dismiss buttons speak the kit's default locale.
  'Очистить',
  'broken',
  'A finished transcript shows here.',
  'Закрыть уведомление',
  'Retry',
];

async function checkFocusRings(page, mode) {
  await page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let step = 0; step < FOCUSABLE.length + 4; step += 1) {
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(readFocus);
    if (!focus || seen.some((earlier) => earlier.name === focus.name)) break;
    seen.push(focus);
    expectEqual(`${mode} focus ring on ${focus.name}`, focus.shadow.includes(focus.ring), true);
    const margin = 8;
    const file = path.join(screenshotDir, `ui-kit-focus-${mode}-${String(seen.length).padStart(2, "0")}.png`);
    await page.screenshot({
      path: file,
      clip: { x: focus.box.x - margin, y: focus.box.y - margin, width: focus.box.width + 2 * margin, height: focus.box.height + 2 * margin },
    });
  }
  expectEqual(`${mode} controls reached by the keyboard`, seen.map((focus) => focus.name).join(' | '), FOCUSABLE.join(' | '));
}

async function main() {
  const outDir = await mkdtemp(path.join(tmpdir(), 'hvx-gallery-'));
  const profile = await mkdtemp(path.join(tmpdir(), 'hvx-chromium-'));
  let server;
  let context;
  try {
    await build({
      root: here,
      configFile: false,
      logLevel: 'error',
      build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(here, 'ui-kit-gallery.html') } },
    });
    server = await serve(outDir);
    const origin = `http://127.0.0.1:${server.address().port}`;
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_FLAGS,
      viewport: { width: 900, height: 1200 },
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await mkdir(screenshotDir, { recursive: true });

    for (const mode of ['dark', 'light']) {
      await page.setViewportSize({ width: 900, height: 1200 });
      await page.goto(`${origin}/?mode=${mode}`);
      await page.waitForSelector('.hvx-toast');
      // Let the toasts' entrance finish before the picture is taken.
      await page.waitForTimeout(700);
      const styles = await page.evaluate(readStyles);
      checkCommon(mode, styles);
      checkExpected(mode, styles, mode === 'dark' ? DARK : LIGHT);
      expectEqual(`${mode} responsive padding from 720px`, styles.responsive['padding-top'], '16px');
      expectEqual(`${mode} responsive margin`, styles.responsive['margin-top'], '4px');
      const file = path.join(screenshotDir, `ui-kit-gallery-${mode}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`screenshot: ${file}`);
      await checkFocusRings(page, mode);
    }

    await page.setViewportSize({ width: 600, height: 1200 });
    const narrow = await page.evaluate(readStyles);
    expectEqual('responsive padding below 720px', narrow.responsive['padding-top'], '8px');
    expectEqual('responsive margin below 720px', narrow.responsive['margin-left'], '4px');

    // A danger alert's border mixes its base with the border colour; compare with the browser's own mix.
    const borders = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.color = 'color-mix(in srgb, #e5484d 42%, #00000017)';
      document.body.append(probe);
      const expected = getComputedStyle(probe).color;
      probe.remove();
      return { expected, actual: getComputedStyle(document.querySelector('[data-testid="alert-danger"]')).borderTopColor };
    });
    expectEqual('light danger alert border', borders.actual, borders.expected);

    // An invalid field keeps its danger border while focused.
    await page.focus('[data-testid="invalid-field"]');
    const focusedBorder = await page.evaluate(
      () => getComputedStyle(document.querySelector('[data-testid="invalid-field"]').parentElement).borderTopColor,
    );
    expectEqual('invalid field border while focused', focusedBorder, 'rgb(229, 72, 77)');

    // The surface button's hover colours in the dark theme.
    await page.goto(`${origin}/?mode=dark`);
    await page.waitForSelector('.hvx-toast');
    await page.hover('[data-testid="surface"]');
    await page.waitForTimeout(400);
    const hovered = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('[data-testid="surface"]'));
      return { bg: style.backgroundColor, border: style.borderTopColor };
    });
    expectEqual('dark surface button hover background', hovered.bg, 'rgba(255, 255, 255, 0.07)');
    expectEqual('dark surface button hover border', hovered.border, 'rgba(255, 255, 255, 0.173)');

    expectEqual('page errors', pageErrors.join('\n'), '');
  } finally {
    await context?.close();
    server?.close();
    await rm(outDir, { recursive: true, force: true });
    await rm(profile, { recursive: true, force: true });
  }
}

try {
  await main();
} catch (error) {
  failures.push(`check aborted: ${error.stack ?? error}`);
}
for (const failure of failures) console.error(`FAIL ${failure}`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
