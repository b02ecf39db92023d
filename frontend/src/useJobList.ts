// The job list: the backend's jobs at mount, the jobs Start adds, and every unfinished one kept live.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { takeArrivedJobList, takeJobList } from './firstJobList';
import { errorText } from './errors';
import { mergeJobLists, upsertJob } from './jobList';
import { LiveJobs } from './liveJobs';
import type { TranscriptionJobOut } from './types';

export interface JobList {
  jobList: readonly TranscriptionJobOut[];
  // Puts jobs that Start created into the list and follows them.
  addJobs: (jobs: readonly TranscriptionJobOut[]) => void;
}

// `showError` sets the page's banner: cleared when loading begins, the failure's text when it fails.
export function useJobList(showError: (message: string | null) => void): JobList {
  // An answer that came in before the screen's first render is drawn in it already.
  const [arrived] = useState(takeArrivedJobList);
  const [jobList, setJobList] = useState<readonly TranscriptionJobOut[]>(() => arrived ?? []);
  const live = useRef<LiveJobs | null>(null);

  useEffect(() => {
    let mounted = true;
    // A record is drawn in the task that brings it: while a long list draws its rows in short tasks,
    // a change queued behind them would show a frame or two late.
    const feed = new LiveJobs({ onJob: (job) => flushSync(() => setJobList((list) => upsertJob(list, job))) });
    live.current = feed;
    showError(null);
    if (arrived) {
      feed.follow(arrived);
    } else {
      takeJobList().then(
        (jobs) => {
          if (!mounted) return;
          setJobList((list) => mergeJobLists(list, jobs));
          feed.follow(jobs);
        },
        (failure: unknown) => {
          if (mounted) showError(errorText(failure));
        },
      );
    }
    return () => {
      mounted = false;
      live.current = null;
      feed.close();
    };
  }, [showError]);

  const addJobs = useCallback((jobs: readonly TranscriptionJobOut[]) => {
    if (jobs.length === 0) return;
    setJobList((list) => jobs.reduce(upsertJob, list));
    live.current?.followStarted(jobs);
  }, []);

  return { jobList, addJobs };
}
