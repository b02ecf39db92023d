import { defineConfig } from 'vitest/config';

// The development server runs on the origin the backend admits cross-origin requests from, and
// passes /api on to a running backend (HALVEX_BACKEND_URL, default the backend's usual address).
// The proxy pipes answers through as they arrive, so event streams reach the page unbuffered.
const DEV_PORT = 8933;
const backend = process.env.HALVEX_BACKEND_URL ?? 'http://127.0.0.1:3933';

const TEST_FILES = ['tests/**/*.test.{ts,tsx}'];
// The test files that replace a module of the page (vi.mock) or change a module's own state (the API
// client's address and transport).
const ISOLATED_FILES = ['tests/page/MainScreen.test.tsx', 'tests/page/api.test.ts'];

interface ProxyEvents {
  on(event: 'error', listener: (error: Error, request: unknown, response: { destroy(): void }) => void): void;
}

const apiProxy = {
  '/api': {
    target: backend,
    changeOrigin: true,
    // A backend that is down should look the same as inside the desktop shell, an unreachable
    // address, rather than a gateway error page: drop the page's connection.
    configure: (proxy: ProxyEvents) => proxy.on('error', (_error, _request, response) => response.destroy()),
  },
};

export default defineConfig({
  build: {
    rollupOptions: {
      // The script is written in ASCII, its other characters (the kit's Russian texts) as escapes: the
      // browser compiles it a few milliseconds faster at every start than with those characters as
      // they are (docs/page.md).
      output: { charset: 'ascii' },
      // The icon set marks its modules "use client" for server rendering, which a page bundle has
      // no use for; the directive is dropped on purpose.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  server: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  preview: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  test: {
    environment: 'happy-dom',
    // Test files share their workers' module graph and document, which halves the suite's processor
    // time. Each file cleans up what it renders and stubs; a file that replaces a module or changes a
    // module's state gets a module graph of its own, so no other file sees what it did.
    pool: 'threads',
    projects: [
      { extends: true, test: { name: 'shared', include: TEST_FILES, exclude: ISOLATED_FILES, isolate: false } },
      { extends: true, test: { name: 'isolated', include: ISOLATED_FILES } },
    ],
  },
});
