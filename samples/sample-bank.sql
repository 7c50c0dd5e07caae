-- 样例题库：五种题型都有，一道题带图片，一道题带附件。
-- The sample question bank. The table is the one bankeditor creates; the
-- content column holds each question's HTML as bankeditor saves it, with the
-- picture and the attachment packed inline as Base64. The build stores the
-- content as GBK bytes (scripts/make-sample.sh) and fills the sample exam
-- bank from the result.
CREATE TABLE t_question (number TEXT(19), content BLOB, type INTEGER, keycount INTEGER, key TEXT(500), value NUMERIC, title TEXT(250));

-- 单选题 (type 1): key = the right option's letter, keycount = options offered.
INSERT INTO t_question VALUES ('260901080001_482913',
  '<p>中国的首都是哪座城市？</p><p>A. 上海　B. 北京　C. 广州　D. 深圳</p>',
  1, 4, 'B', 2, '中国的首都');
INSERT INTO t_question VALUES ('260901080002_517204',
  '<p>下图中画的是什么图形？</p><p><img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAMAAABg3Am1AAAABlBMVEUeUNz////IlDXcAAAAWElEQVR42u3VsQGAMAzEwGP/pZkgduAdKtRfLdfD/OBT4DTAWcBKDAGWYgawFiOAQkwAKjEAKEUOqEUMaEQK6EQIaEUG6EUE2BAJYEcEgC3xHrAn/oseATcNfwbgXxc7MAAAAABJRU5ErkJggg=="></p><p>A. 圆形　B. 三角形　C. 正方形</p>',
  1, 3, 'B', 2, '看图认图形');
INSERT INTO t_question VALUES ('260901080003_630518',
  '<p>一年有几个季节？</p><p>A. 两个　B. 三个　C. 四个　D. 五个</p>',
  1, 4, 'C', 2, '季节');

-- 多选题 (type 2): key = every right letter in order.
INSERT INTO t_question VALUES ('260901080004_274461',
  '<p>下列哪些是水果？</p><p>A. 苹果　B. 白菜　C. 香蕉　D. 葡萄</p>',
  2, 4, 'ACD', 4, '水果');
INSERT INTO t_question VALUES ('260901080005_905327',
  '<p>下列哪些数是偶数？</p><p>A. 2　B. 4　C. 5　D. 7</p>',
  2, 4, 'AB', 4, '偶数');

-- 判断题 (type 3): key √ or ×, keycount 2.
INSERT INTO t_question VALUES ('260901080006_338150',
  '<p>在一个标准大气压下，水的沸点是 100 摄氏度。</p>',
  3, 2, '√', 2, '水的沸点');
INSERT INTO t_question VALUES ('260901080007_761092',
  '<p>太阳从西边升起。</p>',
  3, 2, '×', 2, '日出');

-- 填空题 (type 5): the blanks' answers separated by TAB, keycount = blanks.
INSERT INTO t_question VALUES ('260901080008_146873',
  '<p>直角三角形的两条直角边是 ____ 和 ____ 时，斜边是 5（从小到大填写数字）。</p>',
  5, 2, '3' || char(9) || '4', 4, '勾股数');
INSERT INTO t_question VALUES ('260901080009_852716',
  '<p>打开附件读这首诗，写出它的作者：____</p><p><a href="file:///data:myfile/txt;base64,6Z2Z5aSc5oCdCuW6iuWJjeaYjuaciOWFie+8jOeWkeaYr+WcsOS4iumcnOOAggrkuL7lpLTmnJvmmI7mnIjvvIzkvY7lpLTmgJ3mlYXkuaHjgIIK">静夜思.txt</a></p>',
  5, 1, '李白', 2, '诗的作者');

-- 主观题 (type 7): never graded.
INSERT INTO t_question VALUES ('260901080010_419635',
  '<p>请用一段话介绍你的家乡。</p>',
  7, 1, '言之有理即可', 10, '介绍家乡');
