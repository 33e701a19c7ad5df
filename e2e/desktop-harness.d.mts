// Types of desktop-harness.mjs, for the TypeScript benchmarks that use it.
import type { ChildProcess } from "node:child_process";
import type { Browser } from "playwright-core";
import type { Page } from "./cdp.mjs";

export const buildDir: string;
export function hostPath(name?: string): string;
export const windowToolPath: string;
export const TITLE: string;
export function sleep(ms: number): Promise<void>;
export function launchChromium(): Promise<Browser>;
export function servePage(dir?: string): Promise<{ url: string; close(): Promise<void> }>;
export function waitFor<T>(
  probe: () => T | Promise<T>,
  options?: { timeout?: number; interval?: number; what?: string },
): Promise<T>;
export function freePort(): Promise<number>;
export function ensureDisplay(): Promise<string>;
export function stopDisplay(): void;
export function makeHome(): string;
export function dialogLogOf(home: string): Record<string, unknown>[];
export function openedUrlsOf(home: string): string[];
export function hostEnv(home: string, extra?: Record<string, string>): NodeJS.ProcessEnv;
export function runToEnd(
  exe: string,
  env: NodeJS.ProcessEnv,
  timeout?: number,
  args?: string[],
): { status: number | null; signal: string | null; stderr: string; stdout: string; ms: number };

export interface InvokeResult {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface RunningHost {
  proc: ChildProcess;
  port: number;
  home: string;
  display: string;
  exited: Promise<{ code: number | null; signal: string | null }>;
  readonly output: string;
  readonly ended: { code: number | null; signal: string | null } | null;
  page: Page;
  setDialogs(answers: Record<string, unknown>): void;
  dialogLog(): Record<string, unknown>[];
  openedUrls(): string[];
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<InvokeResult>;
  stop(): Promise<void>;
  cleanup(): void;
}

export function requestClose(host: RunningHost): void;
export function windowFrames(host: RunningHost): {
  frames: { x: number; y: number; width: number; height: number }[];
  screen: { width: number; height: number };
};
export function resizeWindow(host: RunningHost, width: number, height: number): Promise<void>;
export function recordCommands(page: Page): Promise<() => Promise<{ cmd: string; path?: string }[]>>;

export function startHost(options?: {
  exe?: string;
  home?: string;
  env?: Record<string, string | undefined>; // a variable given as undefined is removed
  dialogs?: Record<string, unknown>;
  args?: string[];
  screen?: string; // "WIDTHxHEIGHT": a display of its own with a screen of that size
}): Promise<RunningHost>;
