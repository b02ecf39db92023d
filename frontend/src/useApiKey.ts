// The key field's text and the remembered key behind it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clearStoredKey, loadStoredKey, storeKey } from './keyStore';

export interface ApiKey {
  apiKey: string;
  changeKey: (typed: string) => void;
  resetKey: () => void;
}

export function useApiKey(): ApiKey {
  const [apiKey, setApiKey] = useState('');
  const typed = useRef(false);

  useEffect(() => {
    let mounted = true;
    void loadStoredKey().then((key) => {
      // A key typed before the keyring answered wins over the remembered one.
      if (mounted && !typed.current) setApiKey(key);
    });
    return () => {
      mounted = false;
    };
  }, []);

  const changeKey = useCallback((text: string) => {
    typed.current = true;
    setApiKey(text);
    void storeKey(text);
  }, []);

  const resetKey = useCallback(() => {
    typed.current = true;
    setApiKey('');
    void clearStoredKey();
  }, []);

  return { apiKey, changeKey, resetKey };
}
