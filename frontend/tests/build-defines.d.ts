// What vite.config.ts hands the tests from the build's own definitions.

// The application's version, as the top-level CMakeLists.txt's project() writes it.
declare const __NEMBREL_VERSION__: string;
