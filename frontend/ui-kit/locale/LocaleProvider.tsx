import { createContext, useContext, useMemo } from 'react';
import type { ReactNode } from 'react';
import { LOCALE_SECTIONS } from './dictionary';
import type { LocaleCopy, LocaleCopyOverrides } from './dictionary';
import { en } from './en';
import { ru } from './ru';

export interface LocaleContextValue {
  locale: string;
  copy: LocaleCopy;
}

const DICTIONARIES: Record<string, LocaleCopy> = { ru, en };

const LocaleContext = createContext<LocaleContextValue>({ locale: 'ru', copy: ru });

/** The locale in force: the nearest provider's, else "ru". */
export function useLocale(): LocaleContextValue {
  return useContext(LocaleContext);
}

export interface LocaleProviderProps {
  children?: ReactNode;
  locale?: string;
  copy?: LocaleCopyOverrides;
}

// The kit ships two dictionaries; any other locale name reads the default one.
function buildCopy(locale: string, overrides: LocaleCopyOverrides | undefined): LocaleCopy {
  const chosen = Object.hasOwn(DICTIONARIES, locale) ? DICTIONARIES[locale] : ru;
  if (!overrides) return chosen;
  const merged = { ...chosen } as Record<string, unknown>;
  for (const section of LOCALE_SECTIONS) merged[section] = { ...chosen[section], ...overrides[section] };
  return merged as unknown as LocaleCopy;
}

export function LocaleProvider({ children, locale = 'ru', copy }: LocaleProviderProps) {
  const value = useMemo(() => ({ locale, copy: buildCopy(locale, copy) }), [locale, copy]);
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}
