// Turning failures into the texts the screen shows.
import { HttpError } from './httpClient';

interface ValidationProblem {
  loc?: unknown;
  msg?: unknown;
}

// A 422 from the HTTP framework carries a list of problems instead of one message; show each as
// "where: what", joined the same way the banner joins several refusals.
function problemText(problem: unknown): string {
  if (typeof problem === 'string') return problem;
  if (problem && typeof problem === 'object') {
    const { loc, msg } = problem as ValidationProblem;
    const where = Array.isArray(loc) ? loc.map(String).join('.') : '';
    if (typeof msg === 'string' && msg) return where ? `${where}: ${msg}` : msg;
    return JSON.stringify(problem);
  }
  return '';
}

function detailText(detail: unknown): string {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) return detail.map(problemText).filter(Boolean).join('; ');
  if (detail != null && typeof detail === 'object') return JSON.stringify(detail);
  return '';
}

export function errorText(failure: unknown): string {
  if (failure instanceof HttpError && failure.response) {
    const data: unknown = failure.response.data;
    if (data && typeof data === 'object' && 'detail' in data) {
      const text = detailText((data as { detail: unknown }).detail);
      if (text) return text;
    }
  }
  if (failure instanceof Error) return failure.message;
  return 'Unexpected error';
}

export function actionErrorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'The action could not be completed';
}
