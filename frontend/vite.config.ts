import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The development server runs on the origin the backend admits cross-origin requests from, and
// passes /api on to a running backend (HALVEX_BACKEND_URL, default the backend's usual address).
// The proxy pipes answers through as they arrive, so event streams reach the page unbuffered.
const DEV_PORT = 8933;
const backend = process.env.HALVEX_BACKEND_URL ?? 'http://127.0.0.1:3933';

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

interface BuiltChunk {
  type: 'chunk' | 'asset';
  isEntry?: boolean;
  imports?: string[];
  dynamicImports?: string[];
}

// The page's first script asks for the job list and only then imports the screen (src/main.tsx).
// Named in the document as module preloads, the screen's scripts are fetched and compiled from the
// start all the same, side by side with the first one.
function preloadScreen(): Plugin {
  let base = '/';
  return {
    name: 'preload-screen',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const bundle = (context.bundle ?? {}) as Record<string, BuiltChunk>;
        const entries = Object.keys(bundle).filter((name) => bundle[name].type === 'chunk' && bundle[name].isEntry);
        const preloaded = new Set(entries.flatMap((name) => bundle[name].imports ?? []));
        const screen = new Set<string>();
        const visit = (name: string) => {
          if (screen.has(name) || preloaded.has(name) || entries.includes(name)) return;
          screen.add(name);
          for (const imported of bundle[name]?.imports ?? []) visit(imported);
        };
        for (const name of entries) for (const imported of bundle[name].dynamicImports ?? []) visit(imported);
        return [...screen].map((name) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `${base}${name}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

export default defineConfig({
  plugins: [preloadScreen()],
  build: {
    rollupOptions: {
      // The icon set marks its modules "use client" for server rendering, which a page bundle has
      // no use for; the directive is dropped on purpose.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      // The browser compiles each script on a thread of its own while it loads. React DOM, the
      // largest part of the screen's script by far, gets a file of its own, so that it and the rest
      // of the screen are compiled side by side.
      output: {
        codeSplitting: {
          groups: [{ name: 'react-dom', test: /node_modules[\\/](react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  server: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  preview: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
  },
});
