import type { MouseEvent } from 'react';
import { Box, Flex, Text } from '../ui-kit';
import { AUTHOR_ACCOUNT, AUTHOR_PROFILE_URL, MAKER_SITE_HOST, MAKER_SITE_URL } from './links';
import { openExternalUrl } from './shellCommands';

function ExternalLink({ href, children }: { href: string; children: string }) {
  // Inside the shell the web view must not navigate away from the page; the shell opens the
  // address in the desktop's browser instead.
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternalUrl(href).catch(() => undefined);
  };
  return (
    <a href={href} target="_blank" rel="noreferrer" onClick={open}>
      {children}
    </a>
  );
}

export function AppHeader() {
  return (
    <Flex as="header" className="app-header" a="center" g={4}>
      <Box>
        <Text as="p" className="eyebrow" tone="primary" fs={13} fw={750}>
          <ExternalLink href={MAKER_SITE_URL}>{MAKER_SITE_HOST}</ExternalLink> by{' '}
          <ExternalLink href={AUTHOR_PROFILE_URL}>{AUTHOR_ACCOUNT}</ExternalLink>
        </Text>
        <Text as="h1" fs={32} fw={780} lh={1.12}>
          Nembrel
        </Text>
      </Box>
    </Flex>
  );
}
