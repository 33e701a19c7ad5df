// Page entry: mounts the workbench into #root, under strict mode and the crash screen's error boundary,
// once the storage of the recovery snapshots is open and the recovery locks of other pages are known.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../assets/style.css";
import { App } from "./app/App";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { readRecoveryLocks } from "./project/recoveryLocks";
import { snapshotMoves } from "./project/snapshotKeys";
import { openRecoveryStorage } from "./project/durableStorage";

const host = document.getElementById("root");
if (host)
  void Promise.all([openRecoveryStorage(snapshotMoves), readRecoveryLocks()]).then(() =>
    createRoot(host).render(
      <StrictMode>
        <ErrorBoundary>
          <App />
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
