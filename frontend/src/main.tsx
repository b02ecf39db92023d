import { backendKnown } from './earlyStart';
import { createRoot } from 'react-dom/client';
import '../ui-kit/styles.css';
import './styles.css';
import { RootProvider } from '../ui-kit';
import { MainScreen } from './MainScreen';

// Inside the shell nothing may be drawn, and no request sent, before the backend's address is known.
// When the shell cannot tell it, the window keeps only the page's background. The job list is asked
// for as soon as the address is known (earlyStart.ts), so its answer is on its way while the screen
// draws for the first time.
async function bootstrap(): Promise<void> {
  await backendKnown;
  const rootElement = document.getElementById('root');
  if (!rootElement) return;
  createRoot(rootElement).render(
    <RootProvider mode="dark">
      <MainScreen />
    </RootProvider>,
  );
}

void bootstrap().catch(() => undefined);
