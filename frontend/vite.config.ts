import { defineConfig } from 'vitest/config';

// The development server runs on the origin the backend admits cross-origin requests from, and
// passes /api on to a running backend (HALVEX_BACKEND_URL, default the backend's usual address).
// The proxy pipes answers through as they arrive, so event streams reach the page unbuffered.
const DEV_PORT = 8933;
const backend = process.env.HALVEX_BACKEND_URL ?? 'http://127.0.0.1:3933';
const apiProxy = { '/api': { target: backend, changeOrigin: true } };

export default defineConfig({
  server: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  preview: { host: 'localhost', port: DEV_PORT, strictPort: true, proxy: apiProxy },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
  },
});
