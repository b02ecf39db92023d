import { describe, expect, it } from 'vitest';
import { responsiveStyleSheet } from '../../ui-kit/system/responsiveRules';

describe('the responsive style sheet', () => {
  // The sheet is derived from the property list; this keeps the file the page ships in step with it.
  it('is the one the property list gives', async () => {
    await expect(responsiveStyleSheet()).toMatchFileSnapshot('../../ui-kit/styles/responsive.css');
  });
});
