// Types of cdp.mjs, for the TypeScript benchmarks that drive the desktop host's page.
export interface JSHandle<T = unknown> {
  jsonValue(): Promise<T>;
}

export interface ElementHandle extends JSHandle {
  click(options?: { clickCount?: number; timeout?: number }): Promise<void>;
  focus(): Promise<void>;
  boundingBox(): Promise<{ x: number; y: number; width: number; height: number } | null>;
}

export interface Keyboard {
  down(key: string): Promise<void>;
  up(key: string): Promise<void>;
  press(key: string): Promise<void>;
  type(text: string): Promise<void>;
}

export interface CDPSession {
  send(method: string, params?: Record<string, unknown>): Promise<Record<string, unknown>>;
  detach(): Promise<void>;
}

export interface Page {
  readonly keyboard: Keyboard;
  readonly closed: boolean;
  url(): string;
  evaluate<T>(expression: string): Promise<T>;
  evaluate<A extends unknown[], T>(fn: (...args: A) => T | Promise<T>, ...args: A): Promise<T>;
  $eval<A extends unknown[], T>(
    selector: string,
    fn: (element: Element, ...args: A) => T | Promise<T>,
    ...args: A
  ): Promise<T>;
  $(selector: string): Promise<ElementHandle | null>;
  waitForFunction<A extends unknown[], T>(
    fn: (...args: A) => T | Promise<T>,
    options?: { timeout?: number },
    ...args: A
  ): Promise<JSHandle<T>>;
  waitForSelector(
    selector: string,
    options?: { timeout?: number; hidden?: boolean; visible?: boolean },
  ): Promise<ElementHandle | null>;
  click(selector: string, options?: { clickCount?: number; timeout?: number }): Promise<void>;
  type(selector: string, text: string): Promise<void>;
  select(selector: string, ...values: string[]): Promise<string[]>;
  goto(url: string, options?: { timeout?: number }): Promise<void>;
  title(): Promise<string>;
  setBypassCSP(enabled: boolean): Promise<void>;
  screenshot(options: {
    encoding: "base64";
    clip?: { x: number; y: number; width: number; height: number };
  }): Promise<string>;
  screenshot(options?: {
    encoding?: "binary";
    clip?: { x: number; y: number; width: number; height: number };
  }): Promise<Buffer>;
  createCDPSession(): Promise<CDPSession>;
  disconnect(): Promise<void>;
}

export function attachPage(port: number, options?: { prefix?: string; protocolTimeout?: number }): Promise<Page>;
