import { forwardRef, type ButtonHTMLAttributes } from "react";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "primary" | "ghost" | "link";
  size?: "md" | "sm";
  submit?: boolean;
  // Marked `aria-disabled`, the button keeps the focus and refuses a press.
  // For a button that its own work makes unusable (busy on it, or a field
  // it empties): `disabled` would drop the focus to the page, where Escape
  // no longer reaches the panel around it.
  inactive?: boolean;
};

export const Button = forwardRef<HTMLButtonElement, Props>(function Button(
  { variant = "primary", size = "md", submit = false, inactive = false, className, onClick, ...rest },
  ref,
) {
  const classes = ["btn", `btn-${variant}`, `btn-${size}`, className].filter(Boolean).join(" ");
  return (
    <button
      ref={ref}
      type={submit ? "submit" : "button"}
      className={classes}
      aria-disabled={inactive || undefined}
      onClick={inactive ? refused : onClick}
      {...rest}
    />
  );
});

// Also keeps an inactive submit button from sending its form, by Enter in a field too.
const refused = (e: { preventDefault: () => void }) => e.preventDefault();
