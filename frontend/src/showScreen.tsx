import { createRoot } from 'react-dom/client';
import { RootProvider } from '../ui-kit';
import { MainScreen } from './MainScreen';

/** Draws the page's one screen into the document's root element. */
export function showScreen(): void {
  const rootElement = document.getElementById('root');
  if (!rootElement) return;
  createRoot(rootElement).render(
    <RootProvider mode="dark">
      <MainScreen />
    </RootProvider>,
  );
}
