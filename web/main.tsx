// Page entry: mounts the workbench into #root.
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";

const host = document.getElementById("root");
if (host) createRoot(host).render(<App />);
