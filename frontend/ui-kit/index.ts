// Halvex UI: the kit's public face. The page imports everything from here and the stylesheet from
// './styles.css', before its own style sheet.

export { RootProvider } from './RootProvider';
export type { RootProviderProps } from './RootProvider';

export { ThemeProvider, useTheme } from './theme/ThemeProvider';
export type { ThemeContextValue, ThemeProviderProps } from './theme/ThemeProvider';
export { createTheme } from './theme/createTheme';
export type { Theme, ThemeMode, ThemeOverrides } from './theme/createTheme';
export { buildCssVariables } from './theme/cssVariables';
export type { CssVariables } from './theme/cssVariables';
export type { ThemeColors, ToneColors, StatusColors } from './theme/tokens';

export { LocaleProvider, useLocale } from './locale/LocaleProvider';
export type { LocaleContextValue, LocaleProviderProps } from './locale/LocaleProvider';
export type { LocaleCopy, LocaleCopyOverrides } from './locale/dictionary';
export { ru } from './locale/ru';
export { en } from './locale/en';

export { resolveSystemProps } from './system/systemProps';
export type { Breakpoint, Responsive, SystemProps } from './system/systemProps';
export { normalizeTone, TONES } from './system/tones';
export type { Tone, ToneInput } from './system/tones';
export { joinClassNames } from './system/classNames';

export { Box } from './components/Box';
export type { BoxProps } from './components/Box';
export { Flex } from './components/Flex';
export type { FlexProps } from './components/Flex';
export { Text } from './components/Text';
export type { TextProps } from './components/Text';
export { Card } from './components/Card';
export type { CardProps, CardVariant } from './components/Card';
export { Button } from './components/Button';
export type { ButtonProps, ButtonVariant, ControlSize, PressAnimation } from './components/Button';
export { IconButton } from './components/IconButton';
export type { IconButtonProps } from './components/IconButton';
export { Badge } from './components/Badge';
export type { BadgeProps, BadgeVariant } from './components/Badge';
export { Alert } from './components/Alert';
export type { AlertProps, AlertVariant } from './components/Alert';
export { Checkbox } from './components/Checkbox';
export type { CheckboxProps, CheckedState } from './components/Checkbox';
export { Field } from './components/Field';
export type { FieldProps } from './components/Field';
export { TextField } from './components/TextField';
export type { TextFieldProps } from './components/TextField';
export { TextArea } from './components/TextArea';
export type { TextAreaProps } from './components/TextArea';
export { Spinner } from './components/Spinner';
export type { SpinnerProps } from './components/Spinner';

export { OverlayProvider, useOverlay } from './overlay/OverlayProvider';
export type { OverlayContextValue, OverlayLayers, OverlayProviderProps } from './overlay/OverlayProvider';
export { Portal } from './overlay/Portal';
export type { PortalProps } from './overlay/Portal';

export { ToastProvider, useToast } from './toast/ToastProvider';
export type { ToastContextValue, ToastInput, ToastProviderProps } from './toast/ToastProvider';
export type { ToastAction, ToastOptions, ToastPosition } from './toast/toastStore';
