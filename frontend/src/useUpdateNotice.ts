// The update notice: asked once per mount, shown until dismissed.
import { useCallback, useEffect, useState } from 'react';
import { fetchUpdateInfo } from './shellCommands';
import type { UpdateInfo } from './types';

export interface UpdateNotice {
  updateInfo: UpdateInfo | null;
  dismiss: () => void;
}

export function useUpdateNotice(): UpdateNotice {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    let mounted = true;
    // A failed check shows nothing; an answer after the screen went away is dropped.
    fetchUpdateInfo().then(
      (info) => {
        if (mounted) setUpdateInfo(info);
      },
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, []);

  const dismiss = useCallback(() => setUpdateInfo(null), []);
  return { updateInfo, dismiss };
}
