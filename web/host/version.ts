// The application version shown in the status bar, taken from the package record at build time;
// the desktop half is built with the same version (one source, checked by its tests).
import { version } from "../../package.json";

/** The version text shown after the product name. */
export const appVersion: string = version;

/** The maker's host name, shown in the status bar and linked from the guide's update section. */
export const makerAddress = "pliantora.example";
