// The 3D view component: one host element around the engine, with the imperative handle App holds.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { SceneController } from "./SceneController";
import type { SceneViewHandle, SceneViewProps, ViewDirection } from "./sceneTypes";

export const SceneView = forwardRef<SceneViewHandle, SceneViewProps>(function SceneView(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const engine = useRef<SceneController | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (!host.current) return;
    const c = new SceneController(host.current, latest.current);
    engine.current = c;
    return () => {
      c.dispose();
      engine.current = null;
    };
  }, []);

  useEffect(() => {
    engine.current?.setProps(props);
  });

  useImperativeHandle(
    ref,
    () => ({
      isDragging: () => engine.current?.isDragging() ?? false,
      fit: () => engine.current?.fit(),
      view: (direction: ViewDirection) => engine.current?.fit(direction),
      cancel: () => engine.current?.cancelInteraction(),
      finishDrawing: () => engine.current?.finishDrawing(),
    }),
    [],
  );

  return (
    <div
      ref={host}
      className={`scene-host cursor-${props.tool}`}
      aria-label="三维纸结构工作区"
      data-testid="scene-host"
    />
  );
});
