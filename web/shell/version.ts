// The application version shown in the status bar, taken from the package record at build time.
import { version } from "../../package.json";

/** The version text shown after the product name. */
export const appVersion: string = version;
