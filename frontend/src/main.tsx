import '../ui-kit/styles.css';
import './styles.css';
import { resolveApiBase } from './api';
import { requestJobList } from './firstJobList';

// The page starts in two steps. This first one is small: it learns the backend's address and asks
// for the job list, and only then loads the screen, so the list answer, the longest wait of the start,
// is on its way while the browser still compiles React and the screen. Inside the shell nothing may
// be drawn, and no request sent, before the backend's address is known; when the shell cannot tell
// it, the window keeps only the page's background.
async function bootstrap(): Promise<void> {
  await resolveApiBase();
  requestJobList();
  const { showScreen } = await import('./showScreen');
  showScreen();
}

void bootstrap().catch(() => undefined);
