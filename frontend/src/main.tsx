import { createRoot } from 'react-dom/client';
import '../ui-kit/styles.css';
import './styles.css';
import { RootProvider } from '../ui-kit';
import { resolveApiBase } from './api';
import { requestJobList } from './firstJobList';
import { MainScreen } from './MainScreen';

// Inside the shell nothing may be drawn, and no request sent, before the backend's address is known.
// When the shell cannot tell it, the window keeps only the page's background.
async function bootstrap(): Promise<void> {
  await resolveApiBase();
  requestJobList();
  const rootElement = document.getElementById('root');
  if (!rootElement) return;
  createRoot(rootElement).render(
    <RootProvider mode="dark">
      <MainScreen />
    </RootProvider>,
  );
}

void bootstrap().catch(() => undefined);
