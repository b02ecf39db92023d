import { describe, expect, it } from 'vitest';
import { joinClassNames, normalizeTone, resolveSystemProps } from '../../ui-kit';

describe('resolveSystemProps', () => {
  it.each([
    ['p 3', { p: 3 }, { padding: '12px' }],
    ['p "3"', { p: '3' }, { padding: '12px' }],
    ['p " 3 "', { p: ' 3 ' }, { padding: '12px' }],
    ['p 14', { p: 14 }, { padding: '14px' }],
    ['p "14"', { p: '14' }, { padding: '14' }],
    ['p "12px"', { p: '12px' }, { padding: '12px' }],
    ['p 0', { p: 0 }, { padding: '0' }],
    ['fs 3', { fs: 3 }, { fontSize: '12px' }],
    ['size 2', { size: 2 }, { width: '8px', height: '8px' }],
    ['mx 9', { mx: 9 }, { marginInline: '64px' }],
    ['minW 10', { minW: 10 }, { minWidth: '10px' }],
    ['r 7', { r: 7 }, { borderRadius: '999px' }],
    ['r 8', { r: 8 }, { borderRadius: '8px' }],
    ['r "3"', { r: '3' }, { borderRadius: '6px' }],
    ['r "50%"', { r: '50%' }, { borderRadius: '50%' }],
    ['a "sb"', { a: 'sb' }, {}],
    ['a "c"', { a: 'c' }, { alignItems: 'center' }],
    ['a "st"', { a: 'st' }, { alignItems: 'stretch' }],
    ['j "sb"', { j: 'sb' }, { justifyContent: 'space-between' }],
    ['j "evenly"', { j: 'evenly' }, { justifyContent: 'space-evenly' }],
    ['j "toString"', { j: 'toString' }, {}],
    ['lh, fw, ta unchanged', { lh: 1.4, fw: 650, ta: 'center' }, { lineHeight: 1.4, fontWeight: 650, textAlign: 'center' }],
    ['direction', { direction: 'column' }, { flexDirection: 'column' }],
    ['col and wrap', { col: true, wrap: true }, { flexDirection: 'column', flexWrap: 'wrap' }],
    ['col false', { col: false }, {}],
    ['inline', { inline: true }, { display: 'inline-flex' }],
    [
      'truncate after overflow wins',
      { overflow: 'auto', truncate: true },
      { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
    ],
    ['absent values dropped', { p: undefined, m: null }, {}],
  ])('%s', (_name, props, style) => {
    const { systemStyle, restProps } = resolveSystemProps(props as never);
    expect(systemStyle).toEqual(style);
    expect(restProps).toEqual({});
  });

  it('passes every other property on untouched', () => {
    const onClick = () => {};
    const { systemStyle, restProps } = resolveSystemProps({ g: 2, role: 'list', 'aria-label': 'Jobs', onClick });
    expect(systemStyle).toEqual({ gap: '8px' });
    expect(restProps).toEqual({ role: 'list', 'aria-label': 'Jobs', onClick });
  });

  it('writes responsive variables for every responsive-capable property once one holds a record', () => {
    const { systemStyle, restProps } = resolveSystemProps({
      p: { initial: 2, md: 4 },
      m: 1,
      lh: { sm: 1.2 },
      minWidth: '12px',
      a: 'c',
      title: 'x',
    });
    expect(systemStyle).toEqual({
      '--hvx-sp-p-initial': '8px',
      '--hvx-sp-p-md': '16px',
      '--hvx-sp-m-initial': '4px',
      '--hvx-sp-lh-sm': '1.2',
      '--hvx-sp-minWidth-initial': '12px',
      alignItems: 'center',
    });
    expect(restProps).toEqual({ title: 'x', 'data-hvx-responsive': '' });
  });

  it('treats a list as a plain value', () => {
    const { restProps } = resolveSystemProps({ p: [1, 2] as never });
    expect(restProps).toEqual({});
  });
});

describe('normalizeTone and joinClassNames', () => {
  it.each([
    [undefined, 'neutral', 'neutral'],
    ['muted', 'info', 'info'],
    ['purple', 'neutral', 'purple'],
    ['magenta', 'neutral', 'neutral'],
    ['danger', 'info', 'danger'],
  ] as const)('normalizeTone(%s, %s) is %s', (tone, fallback, expected) => {
    expect(normalizeTone(tone, fallback)).toBe(expected);
  });

  it('joins the non-empty class names', () => {
    expect(joinClassNames('hvx-card', '', false, undefined, null, 'row')).toBe('hvx-card row');
  });
});
