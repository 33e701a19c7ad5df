// The guide dialog: the numbered hints and the table of keys.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { ActionButton } from "../controls/ActionButton";

export const guideSteps: readonly string[] = [
  "顶部添加平面，或用钢笔、矩形、椭圆、圆角矩形绘制对象。",
  "使用 1 / 2 / 3 / 4 切换对象、点、边、面选择，Shift 单击多选点或边。",
  "E 移动、R 旋转、T 缩放。拖动方向框，松开形成一步编辑。",
  "边模式＋E：Ctrl 拖 X/Z 轴平面拉伸，Ctrl 拖绿 Y 轴垂直折起；反向 Y 为 -90°。松开后在右侧修改长度与折起角度。",
  "D 打开拉伸参数。新边自动选中，可连续拉伸；一次拖动对应一步撤销。",
  "Shift 拖动临时关闭吸附，S 切换吸附，Esc 取消当前拖动；Home 适配鼠标所在视图，F1 / ? 打开指南。",
  "选面后按 C，从中心生成折痕，或点击两点自定义方向。",
  "钢笔 P：点击画直线，按住拖动绘制曲线，点击起点或 Enter 闭合。",
  "点模式下选中钢笔节点，E 工具可拖动它的曲线手柄。",
  "面模式选中目标面，再选矩形、圆或钢笔绘孔；应用切孔才提交，Esc 取消草图。",
  "选直边按 L 定义尺寸，支持跨对象公式和拾取边引用。拖中间分隔条调整双视图，双击恢复 70/30。",
];

export const guideKeys: readonly [string, string][] = [
  ["定义尺寸 / 公式", "L"],
  ["面上绘孔", "选面 → 图形 → 应用切孔"],
  ["边快速拉伸", "Ctrl＋左键拖动单根方向轴"],
  ["拉伸角度", "右侧输入 -180°～180°"],
  ["临时关闭吸附", "Shift＋拖动方向轴"],
  ["旋转视角", "右键拖动（Alt＋左键也支持）"],
  ["平移 / 缩放", "中键或 Shift＋右键 / 滚轮"],
  ["撤销 / 重做", "Ctrl+Z / Ctrl+Shift+Z"],
  ["保存 / 复制对象", "Ctrl+S / Ctrl+D"],
];

export interface GuideDialogProps {
  open: boolean;
  onClose(): void;
  /** The update section, rendered only inside the desktop host. */
  updateSection?: ReactNode;
}

/** The guide, or nothing while closed; a click on the backdrop closes it, clicks inside do not. */
export function GuideDialog({ open, onClose, updateSection }: GuideDialogProps) {
  if (!open) return null;
  return (
    <div className="modal-backdrop guide-backdrop" onClick={onClose}>
      <div
        className="modal help-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="guide-title"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="help-heading">
          <h2 id="guide-title">像建模一样，制作纸结构</h2>
          <ActionButton className="icon-only" title="关闭" aria-label="关闭" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </ActionButton>
        </div>
        <ol className="help-steps">
          {guideSteps.map((t) => (
            <li key={t}>{t}</li>
          ))}
        </ol>
        {updateSection}
        <dl className="help-keys">
          {guideKeys.map(([label, key]) => (
            <div key={label} className="help-key">
              <dt>{label}</dt>
              <dd>
                <kbd>{key}</kbd>
              </dd>
            </div>
          ))}
        </dl>
        <p className="help-note">
          纸结构组件在材料平面内编辑；对象可自由放置。弯起纸面请使用折痕与折叠工具，确保展开图仍准确。
        </p>
      </div>
    </div>
  );
}
