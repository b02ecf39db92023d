import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Alert,
  Badge,
  Box,
  Button,
  Card,
  Checkbox,
  Field,
  Flex,
  IconButton,
  LocaleProvider,
  Spinner,
  Text,
  TextArea,
  TextField,
  ThemeProvider,
} from '../../ui-kit';

afterEach(cleanup);

describe('layout components', () => {
  it('renders the chosen element with its class, style properties under the caller style, and passes the rest on', () => {
    const ref = createRef<HTMLElement>();
    render(
      <Flex as="header" ref={ref} className="top" a="center" j="sb" g={3} col role="banner" aria-label="Top" style={{ gap: '2px' }} testId="f" />,
    );
    const element = screen.getByTestId('f');
    expect(element.tagName).toBe('HEADER');
    expect(element.className).toBe('hvx-flex top');
    expect(element.getAttribute('role')).toBe('banner');
    expect(element.getAttribute('aria-label')).toBe('Top');
    expect(element.style.alignItems).toBe('center');
    expect(element.style.justifyContent).toBe('space-between');
    expect(element.style.flexDirection).toBe('column');
    expect(element.style.gap).toBe('2px');
    expect(ref.current).toBe(element);
  });

  it('marks responsive values on the element', () => {
    render(<Box testId="b" p={{ initial: 2, md: 4 }} m={1} />);
    const element = screen.getByTestId('b');
    expect(element.getAttribute('data-hvx-responsive')).toBe('');
    expect(element.style.getPropertyValue('--hvx-sp-p-md')).toBe('16px');
    expect(element.style.getPropertyValue('--hvx-sp-m-initial')).toBe('4px');
    expect(element.style.margin).toBe('');
  });

  it('with asChild merges into the only child: classes, styles, handlers in order', () => {
    const calls: string[] = [];
    render(
      <Card asChild v="surface" className="card" style={{ color: 'red', padding: '1px' }} onClick={() => calls.push('card')}>
        <a href="#x" className="link" style={{ color: 'blue' }} onClick={() => calls.push('link')}>
          Open
        </a>
      </Card>,
    );
    const link = screen.getByText('Open');
    expect(link.tagName).toBe('A');
    expect(link.className).toBe('hvx-card card link');
    expect(link.getAttribute('data-variant')).toBe('surface');
    expect(link.style.color).toBe('blue');
    expect(link.style.padding).toBe('1px');
    fireEvent.click(link);
    expect(calls).toEqual(['link', 'card']);
  });

  it('with asChild skips the own handler when the child prevented the default', () => {
    const own = vi.fn();
    render(
      <Box asChild onClick={own}>
        <button onClick={(event) => event.preventDefault()}>Go</button>
      </Box>,
    );
    fireEvent.click(screen.getByText('Go'));
    expect(own).not.toHaveBeenCalled();
  });

  it('with asChild renders nothing for content that is not a single element', () => {
    const { container } = render(
      <Box asChild>
        text <b>and</b>
      </Box>,
    );
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [undefined, 'hvx-text'],
    ['muted', 'hvx-text hvx-text-muted'],
    ['primary', 'hvx-text hvx-text-primary'],
    ['magenta', 'hvx-text hvx-text-neutral'],
  ])('Text tone %s gives %s', (tone, classes) => {
    render(<Text tone={tone} testId="t">x</Text>);
    expect(screen.getByTestId('t').className).toBe(classes);
    expect(screen.getByTestId('t').tagName).toBe('SPAN');
  });

  it('Card defaults to size 2, ghost, not interactive', () => {
    render(<Card testId="c" />);
    const card = screen.getByTestId('c');
    expect(card.getAttribute('data-size')).toBe('2');
    expect(card.getAttribute('data-variant')).toBe('ghost');
    expect(card.hasAttribute('data-interactive')).toBe(false);
  });
});

describe('Button and IconButton', () => {
  it('shows a small spinner instead of the left icon while loading, and is disabled', () => {
    render(
      <Button loading leftIcon={<i data-testid="icon" />} testId="b">
        Start
      </Button>,
    );
    const button = screen.getByTestId('b') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('data-loading')).toBe('true');
    expect(button.querySelector('.hvx-spinner')?.getAttribute('data-size')).toBe('1');
    expect(screen.queryByTestId('icon')).toBeNull();
    expect(button.querySelector('.hvx-button-label')?.textContent).toBe('Start');
  });

  it('carries its defaults and the theme press animation', () => {
    render(
      <ThemeProvider themeOverrides={{ motion: { pressAnimation: 'scale' } }}>
        <Button testId="b">Go</Button>
        <Button testId="c" pressAnimation="none" tone="sky" fullWidth type="submit">
          Go
        </Button>
      </ThemeProvider>,
    );
    const b = screen.getByTestId('b');
    expect(b.getAttribute('type')).toBe('button');
    expect([b.dataset.size, b.dataset.variant, b.dataset.tone, b.dataset.pressAnimation]).toEqual(['3', 'solid', 'neutral', 'scale']);
    expect(b.hasAttribute('data-loading')).toBe(false);
    expect(b.hasAttribute('aria-busy')).toBe(false);
    const c = screen.getByTestId('c');
    expect([c.dataset.tone, c.dataset.pressAnimation, c.getAttribute('type'), c.className]).toEqual([
      'neutral',
      'none',
      'submit',
      'hvx-button hvx-button-full',
    ]);
  });

  it('press animation falls back to soft without a theme', () => {
    render(<Button testId="b" />);
    expect(screen.getByTestId('b').dataset.pressAnimation).toBe('soft');
  });

  it('with asChild disabled, marks the child and swallows clicks and activation keys', () => {
    const onClick = vi.fn();
    const onKeyDown = vi.fn();
    render(
      <Button asChild disabled onClick={onClick}>
        <a href="#go" onKeyDown={onKeyDown}>
          Go
        </a>
      </Button>,
    );
    const link = screen.getByText('Go');
    expect(link.getAttribute('aria-disabled')).toBe('true');
    expect(link.hasAttribute('disabled')).toBe(false);
    expect(link.className).toBe('hvx-button');
    fireEvent.click(link);
    fireEvent.keyDown(link, { key: 'Enter' });
    fireEvent.keyDown(link, { key: 'Tab' });
    expect(onClick).not.toHaveBeenCalled();
    expect(onKeyDown).toHaveBeenCalledTimes(1);
  });

  it.each([
    [120, '99+'],
    [99, '99'],
    [0, '0'],
    ['new', 'new'],
  ])('IconButton badge %s shows %s', (badge, text) => {
    render(<IconButton aria-label="Inbox" badge={badge} badgeTestId="badge" icon={<svg />} />);
    expect(screen.getByTestId('badge').textContent).toBe(text);
    expect(screen.getByTestId('badge').dataset.tone).toBe('danger');
  });

  it('IconButton without a badge has no badge element and takes its name from aria-label', () => {
    render(<IconButton aria-label="Copy" size={2} v="ghost" icon={<svg />} />);
    const button = screen.getByRole('button', { name: 'Copy' });
    expect(button.querySelector('.hvx-icon-button-badge')).toBeNull();
    expect([button.dataset.size, button.dataset.variant, button.dataset.round]).toEqual(['2', 'ghost', 'true']);
  });

  it('IconButton with asChild adds the badge after the child content', () => {
    render(
      <IconButton asChild badge={3} badgeTestId="badge">
        <a href="#inbox">Inbox</a>
      </IconButton>,
    );
    const link = screen.getByText('Inbox');
    expect(link.tagName).toBe('A');
    expect(link.lastElementChild).toBe(screen.getByTestId('badge'));
  });
});

describe('Badge and Alert', () => {
  it('Badge carries tone, size and variant, with its icon first', () => {
    render(
      <Badge tone="success" v="surface" icon={<svg data-testid="i" />} testId="b">
        Done
      </Badge>,
    );
    const badge = screen.getByTestId('b');
    expect([badge.dataset.tone, badge.dataset.size, badge.dataset.variant]).toEqual(['success', '2', 'surface']);
    expect(badge.firstElementChild?.className).toBe('hvx-badge-icon');
  });

  it.each([
    ['danger', 'danger', 'alert'],
    ['success', 'success', 'status'],
    [undefined, 'info', 'status'],
    ['muted', 'info', 'status'],
    ['magenta', 'info', 'status'],
  ])('Alert tone %s is %s with role %s', (tone, dataTone, role) => {
    render(
      <Alert tone={tone} testId="a" className="banner">
        Broken
      </Alert>,
    );
    const alert = screen.getByTestId('a');
    expect(alert.dataset.tone).toBe(dataTone);
    expect(alert.getAttribute('role')).toBe(role);
    expect(alert.className).toBe('hvx-alert banner');
    expect(alert.querySelector('.hvx-alert-icon svg')).not.toBeNull();
    expect(alert.querySelector('.hvx-alert-main')?.textContent).toBe('Broken');
  });

  it('Alert without a tone draws the circled i, and shows title and action', () => {
    render(
      <Alert title="Heads up" action={<button>Fix</button>} testId="a">
        Text
      </Alert>,
    );
    const alert = screen.getByTestId('a');
    expect(alert.querySelector('.hvx-alert-icon svg')?.getAttribute('class')).toContain('lucide-info');
    expect(alert.querySelector('.hvx-alert-main strong')?.textContent).toBe('Heads up');
    expect(alert.querySelector('.hvx-alert-action')?.textContent).toBe('Fix');
  });
});

describe('Checkbox', () => {
  it('shows the indeterminate state and reports only true or false', () => {
    const onCheckedChange = vi.fn();
    render(<Checkbox label="All" checked="indeterminate" onCheckedChange={onCheckedChange} testId="c" />);
    const label = screen.getByTestId('c');
    const input = screen.getByRole('checkbox') as HTMLInputElement;
    expect(input.checked).toBe(false);
    expect(input.indeterminate).toBe(true);
    expect(label.dataset.indeterminate).toBe('true');
    expect(label.hasAttribute('data-checked')).toBe(false);
    expect(label.querySelector('.hvx-checkbox-minus')).not.toBeNull();
    fireEvent.click(input);
    expect(onCheckedChange).toHaveBeenCalledExactlyOnceWith(true);
  });

  it('keeps its own state when not controlled and passes other properties to the input', () => {
    const onChange = vi.fn();
    render(<Checkbox defaultChecked={false} onChange={onChange} name="mp3" aria-describedby="hint" testId="c" />);
    const input = screen.getByRole('checkbox') as HTMLInputElement;
    expect(input.name).toBe('mp3');
    expect(input.getAttribute('aria-describedby')).toBe('hint');
    fireEvent.click(input);
    expect(input.checked).toBe(true);
    expect(screen.getByTestId('c').dataset.checked).toBe('true');
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('stays as the caller says when controlled', () => {
    render(<Checkbox checked={false} label="Keep" />);
    const input = screen.getByRole('checkbox') as HTMLInputElement;
    fireEvent.click(input);
    expect(input.checked).toBe(false);
  });
});

describe('Field', () => {
  it('wires label, error and the control', () => {
    render(
      <Field label="Key" htmlFor="x" error="Key is wrong" required>
        <input aria-describedby="own" />
      </Field>,
    );
    const input = document.getElementById('x') as HTMLInputElement;
    const label = document.querySelector('.hvx-field-label') as HTMLLabelElement;
    const error = screen.getByRole('alert');
    expect(label.htmlFor).toBe('x');
    expect(input.getAttribute('aria-labelledby')).toBe(label.id);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-required')).toBe('true');
    expect(input.required).toBe(true);
    expect(input.getAttribute('aria-describedby')).toBe(`own ${error.id}`);
    expect(error.className).toBe('hvx-text hvx-field-error');
    expect(error.textContent).toBe('Key is wrong');
    expect(label.querySelector('.hvx-field-required')?.textContent).toBe('*');
  });

  it('uses the child id, else a generated one, and shows helper text without an alert role', () => {
    render(
      <Field label="Name" helperText="Shown to you only">
        <input id="own-id" />
      </Field>,
    );
    const input = document.getElementById('own-id')!;
    const helper = document.querySelector('.hvx-field-helper')!;
    expect((document.querySelector('.hvx-field-label') as HTMLLabelElement).htmlFor).toBe('own-id');
    expect(input.getAttribute('aria-describedby')).toBe(helper.id);
    expect(helper.getAttribute('role')).toBeNull();
    expect(input.hasAttribute('aria-invalid')).toBe(false);
  });

  it('renders content that is not a single element unwired', () => {
    render(
      <Field label="Two">
        <input data-testid="a" />
        <input data-testid="b" />
      </Field>,
    );
    expect(screen.getByTestId('a').id).toBe('');
    expect(screen.getByTestId('b').hasAttribute('aria-labelledby')).toBe(false);
  });
});

describe('TextField and TextArea', () => {
  it.each([
    [undefined, 'Очистить'],
    ['ru', 'Очистить'],
    ['en', 'Clear'],
  ])('shows a clear button labelled for locale %s only when there is a value', (locale, label) => {
    const onClear = vi.fn();
    render(
      <LocaleProvider locale={locale}>
        <TextField clearable defaultValue="" onClear={onClear} testId="t" />
      </LocaleProvider>,
    );
    const input = screen.getByTestId('t') as HTMLInputElement;
    expect(screen.queryByRole('button')).toBeNull();
    fireEvent.change(input, { target: { value: 'abc' } });
    const clear = screen.getByRole('button', { name: label });
    fireEvent.click(clear);
    expect(input.value).toBe('');
    expect(document.activeElement).toBe(input);
    expect(onClear).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('puts the test id and the extra properties on the input; invalid and disabled on the frame', () => {
    const onChange = vi.fn();
    render(
      <TextField id="key" type="password" value="sk" placeholder="Key" autoComplete="off" spellCheck={false} onChange={onChange} invalid disabled testId="t" clearable />,
    );
    const input = screen.getByTestId('t') as HTMLInputElement;
    const frame = input.parentElement!;
    expect(input.id).toBe('key');
    expect(input.type).toBe('password');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.disabled).toBe(true);
    expect(frame.className).toBe('hvx-text-field hvx-text-field-full');
    expect([frame.dataset.size, frame.dataset.invalid, frame.dataset.disabled]).toEqual(['3', 'true', 'true']);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('a controlled field changes only through its caller', () => {
    const onChange = vi.fn();
    render(<TextField value="fixed" onChange={onChange} testId="t" />);
    const input = screen.getByTestId('t') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'other' } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(input.value).toBe('fixed');
  });

  it('TextArea carries its class, value and invalid state', () => {
    render(<TextArea value="hello" readOnly invalid className="out" testId="a" />);
    const area = screen.getByTestId('a') as HTMLTextAreaElement;
    expect(area.className).toBe('hvx-text-area out');
    expect(area.value).toBe('hello');
    expect(area.readOnly).toBe(true);
    expect([area.dataset.size, area.dataset.invalid, area.getAttribute('aria-invalid')]).toEqual(['2', 'true', 'true']);
  });

  it('Spinner is an empty span of its size', () => {
    render(<Spinner size={4} testId="s" className="x" />);
    const spinner = screen.getByTestId('s');
    expect([spinner.tagName, spinner.className, spinner.dataset.size, spinner.innerHTML]).toEqual(['SPAN', 'hvx-spinner x', '4', '']);
  });
});
