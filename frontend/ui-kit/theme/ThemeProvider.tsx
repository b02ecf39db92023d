import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState } from 'react';
import type { CSSProperties, ReactNode } from 'react';
import { joinClassNames } from '../system/classNames';
import { createTheme } from './createTheme';
import type { Theme, ThemeMode, ThemeOverrides } from './createTheme';
import { buildCssVariables } from './cssVariables';
import type { CssVariables } from './cssVariables';

export interface ThemeContextValue {
  mode: ThemeMode;
  theme: Theme;
  cssVariables: CssVariables;
  setMode: (mode: ThemeMode) => void;
  toggleMode: () => void;
}

const ThemeContext = createContext<ThemeContextValue | undefined>(undefined);

/** The nearest theme provider's value, or undefined outside one. */
export function useTheme(): ThemeContextValue | undefined {
  return useContext(ThemeContext);
}

export interface ThemeProviderProps {
  children?: ReactNode;
  mode?: ThemeMode;
  defaultMode?: ThemeMode;
  onModeChange?: (mode: ThemeMode) => void;
  themeOverrides?: ThemeOverrides;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

type StyleMap = Record<string, unknown>;

// Writes the theme's variables and mode onto the document root, so rules on html and body see them
// too; returns the function that puts back what was there before.
function applyToDocumentRoot(mode: ThemeMode, styles: StyleMap): () => void {
  const root = document.documentElement;
  const earlierTheme = root.getAttribute('data-hvx-theme');
  const earlierValues = new Map<string, string>();
  for (const [name, value] of Object.entries(styles)) {
    if (!name.startsWith('--hvx-') || value === undefined || value === null) continue;
    earlierValues.set(name, root.style.getPropertyValue(name));
    root.style.setProperty(name, String(value));
  }
  root.setAttribute('data-hvx-theme', mode);
  return () => {
    for (const [name, earlier] of earlierValues) {
      if (earlier === '') root.style.removeProperty(name);
      else root.style.setProperty(name, earlier);
    }
    if (earlierTheme === null) root.removeAttribute('data-hvx-theme');
    else root.setAttribute('data-hvx-theme', earlierTheme);
  };
}

export function ThemeProvider({
  children,
  mode: controlledMode,
  defaultMode = 'dark',
  onModeChange,
  themeOverrides,
  className,
  style,
  testId,
}: ThemeProviderProps) {
  const [ownMode, setOwnMode] = useState<ThemeMode>(defaultMode);
  const controlled = controlledMode !== undefined;
  const mode = controlled ? controlledMode : ownMode;

  const theme = useMemo(() => createTheme(mode, themeOverrides), [mode, themeOverrides]);
  const cssVariables = useMemo(() => buildCssVariables(theme), [theme]);
  const mergedStyle = useMemo(() => ({ ...cssVariables, ...style }) as CSSProperties, [cssVariables, style]);

  // Before the first paint, so the page background never shows the browser's own colour first.
  useLayoutEffect(() => applyToDocumentRoot(mode, mergedStyle as StyleMap), [mode, mergedStyle]);

  const setMode = useCallback(
    (next: ThemeMode) => {
      if (!controlled) setOwnMode(next);
      onModeChange?.(next);
    },
    [controlled, onModeChange],
  );
  const toggleMode = useCallback(() => setMode(mode === 'dark' ? 'light' : 'dark'), [mode, setMode]);

  const value = useMemo(
    () => ({ mode, theme, cssVariables, setMode, toggleMode }),
    [mode, theme, cssVariables, setMode, toggleMode],
  );

  return (
    <ThemeContext.Provider value={value}>
      <div className={joinClassNames('hvx-root', className)} data-hvx-theme={mode} data-testid={testId} style={mergedStyle}>
        {children}
      </div>
    </ThemeContext.Provider>
  );
}
