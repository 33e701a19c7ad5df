// The plain button every toolbar and panel of the shell uses.
import type { ButtonHTMLAttributes, MouseEvent, ReactNode } from "react";

export interface ActionButtonProps extends Omit<
  ButtonHTMLAttributes<HTMLButtonElement>,
  "type" | "onClick" | "className" | "title" | "disabled"
> {
  children?: ReactNode;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  className?: string;
  title?: string;
  disabled?: boolean;
}

/** A button of type "button" with these attributes; extra aria and data attributes pass through. */
export function ActionButton({
  children,
  onClick,
  className = "",
  title,
  disabled = false,
  ...rest
}: ActionButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      className={className || undefined}
      title={title}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
