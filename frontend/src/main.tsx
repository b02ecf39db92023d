import { createRoot } from 'react-dom/client';
import '../ui-kit/styles.css';
import './styles.css';
import { RootProvider } from '../ui-kit';
import { resolveApiBase } from './api';
import { requestJobList } from './firstJobList';
import { MainScreen } from './MainScreen';

// Inside the shell nothing may be drawn, and no request sent, before the backend's address is known.
// When the shell cannot tell it, the window keeps only the page's background. The job list, the
// longest wait of the start, is asked for then at once, so its answer is on its way while the screen
// draws for the first time.
async function bootstrap(): Promise<void> {
  await resolveApiBase();
  const rootElement = document.getElementById('root');
  if (!rootElement) return;
  requestJobList();
  createRoot(rootElement).render(
    <RootProvider mode="dark">
      <MainScreen />
    </RootProvider>,
  );
}

void bootstrap().catch(() => undefined);
