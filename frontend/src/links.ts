// The three addresses the shell's `open_external_url` allows; they must match its list byte for byte.
export const MAKER_SITE_URL = 'https://halvex.example/';
export const MAKER_SITE_HOST = 'halvex.example';
export const AUTHOR_PROFILE_URL = 'https://halvex.example/about/author';
export const AUTHOR_ACCOUNT = 'nembrel-dev';
