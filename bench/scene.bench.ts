// The 3D view in headless Chromium (software WebGL): rebuild of 100 sheets × 24 creases and the frame
// rate while orbiting them. Software rendering sets the frame rate here, not the view's own work.
// @ts-expect-error -- the browser harness is plain JavaScript
import { openFixture, openPage, webglArgs } from "../e2e/harness.mjs";

interface Probe {
  rebuild(runs: number): Promise<{ median: number; min: number; triangles: number }>;
  orbit(ms: number, big?: boolean): Promise<{ fps: number; reported: number }>;
}

const browser = await openFixture("scene-probe", webglArgs);
try {
  const { page } = await openPage(browser.context, new URL("scene-probe.html", browser.url).href);
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 30000 });
  const rebuild = await page.evaluate(() => (window as unknown as { sceneProbe: Probe }).sceneProbe.rebuild(9));
  const orbit = await page.evaluate(() => (window as unknown as { sceneProbe: Probe }).sceneProbe.orbit(3000));
  const small = await page.evaluate(() => (window as unknown as { sceneProbe: Probe }).sceneProbe.orbit(3000, false));
  console.log("\n3D scene (headless Chromium, software WebGL)");
  console.log(
    `  rebuild, 100 sheets × 24 creases (${rebuild.triangles} triangles): median ${rebuild.median.toFixed(1)} ms, min ${rebuild.min.toFixed(1)} ms`,
  );
  console.log(`  orbiting those sheets: ${orbit.fps} frames per second (SceneStats reported ${orbit.reported})`);
  console.log(`  orbiting the box sample: ${small.fps} frames per second (SceneStats reported ${small.reported})`);
} finally {
  await browser.close();
}
