// The page's HTTP client, over the browser's own XMLHttpRequest: one base address, one time-out, the
// answers' JSON read into values, and every failure an `HttpError` in the words the screen shows.
// The list request leaves while the script starts, so the client is this small: a client library's
// modules, run first, held that request back by some 20 ms at every start (docs/page.md).
// XMLHttpRequest rather than fetch because it hands over the whole answer in the task that receives it;
// a fetch body is read a task or more later, which at the start lets the screen draw once without the
// list before it draws the list.

export interface HttpAnswer {
  status: number;
  // The body read as JSON; null when it is no JSON (an empty body, an HTML page, plain text).
  data: unknown;
}

export class HttpError extends Error {
  // Set when the failure is an answer whose status lies outside 200 to 299; unset when there was none.
  readonly response: HttpAnswer | undefined;

  constructor(message: string, response?: HttpAnswer) {
    super(message);
    this.name = 'HttpError';
    this.response = response;
  }
}

export interface HttpClientOptions {
  baseURL: string;
  timeoutMs: number;
  headers: Readonly<Record<string, string>>;
}

export interface RequestOptions {
  headers?: Readonly<Record<string, string>>;
  params?: Readonly<Record<string, string>>;
}

function readBody(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export class HttpClient {
  // The base address may change after the client is made (the shell tells the backend's port later).
  baseURL: string;
  private readonly timeoutMs: number;
  private readonly headers: Readonly<Record<string, string>>;

  constructor({ baseURL, timeoutMs, headers }: HttpClientOptions) {
    this.baseURL = baseURL;
    this.timeoutMs = timeoutMs;
    this.headers = headers;
  }

  get(path: string): Promise<HttpAnswer> {
    return this.send('GET', path, null, {});
  }

  // The body goes as it is given: a string as its text, a file streamed from disk by the browser.
  post(path: string, body: XMLHttpRequestBodyInit, options: RequestOptions = {}): Promise<HttpAnswer> {
    return this.send('POST', path, body, options);
  }

  private send(method: string, path: string, body: XMLHttpRequestBodyInit | null, options: RequestOptions) {
    return new Promise<HttpAnswer>((resolve, reject) => {
      const query = options.params ? `?${new URLSearchParams(options.params).toString()}` : '';
      const request = new XMLHttpRequest();
      request.open(method, `${this.baseURL}${path}${query}`);
      request.timeout = this.timeoutMs;
      // Cross-origin requests carry no cookies and no HTTP authentication.
      request.withCredentials = false;
      const headers = { ...this.headers, ...options.headers };
      for (const [name, value] of Object.entries(headers)) request.setRequestHeader(name, value);
      request.onload = () => {
        const answer = { status: request.status, data: readBody(request.responseText) };
        if (answer.status >= 200 && answer.status < 300) resolve(answer);
        else reject(new HttpError(`Request failed with status code ${answer.status}`, answer));
      };
      // No answer: the backend is unreachable, refused or dropped the connection, or the cross-origin
      // check failed; the browser does not tell them apart. The client never aborts a request, but the
      // engine may (a stop, the page going away), and a request left unsettled keeps what waits on it
      // busy for good.
      request.onerror = request.onabort = () => reject(new HttpError('Network Error'));
      request.ontimeout = () => reject(new HttpError(`timeout of ${this.timeoutMs}ms exceeded`));
      request.send(body);
    });
  }
}
